// The page's settings record: the stored CAD configuration as the page and
// its dialogs edit it, plus whether the service's processing runs.
import type { CadConfig, CadMappings, UpdateCadConfig } from '../../graphql/generated/schema';

export interface SettingsRecord extends CadConfig {
  /** Shown only; never sent. */
  isManagerRunning: boolean;
  /** Why the processing does not run while its start is tried again; shown only. */
  notRunningReason: string;
}

export type FileFormat = 'csv' | 'xml';

export const DELIMITERS = [',', ':', ';', '|'] as const;

/** The six mappings in the order the page shows them, with the keys of their texts. */
export const MAPPINGS: ReadonlyArray<{ field: keyof CadMappings; label: string }> = [
  { field: 'officerNameColumn', label: 'officerName' },
  { field: 'dispatchIdColumn', label: 'cadEventNumber' },
  { field: 'categoryColumn', label: 'category' },
  { field: 'dispatchTimeColumn', label: 'dispatchTime' },
  { field: 'clearanceTimeColumn', label: 'clearanceTime' },
  { field: 'caseNumberColumn', label: 'caseNumber' },
];

export function emptyMappings(): CadMappings {
  return {
    officerNameColumn: '',
    dispatchIdColumn: '',
    categoryColumn: '',
    dispatchTimeColumn: '',
    clearanceTimeColumn: '',
    caseNumberColumn: '',
  };
}

export function emptySettings(): SettingsRecord {
  return {
    isEnabled: false,
    fileFormat: '',
    path: '',
    fileName: '',
    csvDelimiter: '',
    isNetworkDrive: false,
    userName: '',
    password: '',
    cadMappings: emptyMappings(),
    isManagerRunning: false,
    notRunningReason: '',
  };
}

/** The record as the service stored it. */
export function fromConfig(config: CadConfig, isRunning: boolean, notRunningReason?: string | null): SettingsRecord {
  return {
    isEnabled: config.isEnabled,
    fileFormat: config.fileFormat,
    path: config.path,
    fileName: config.fileName,
    csvDelimiter: config.csvDelimiter,
    isNetworkDrive: config.isNetworkDrive,
    userName: config.userName,
    password: config.password,
    cadMappings: { ...emptyMappings(), ...stripTypename(config.cadMappings) },
    isManagerRunning: isRunning,
    notRunningReason: isRunning ? '' : (notRunningReason ?? ''),
  };
}

function stripTypename<T extends object>(o: T): T {
  const { __typename: _, ...rest } = o as T & { __typename?: string };
  return rest as T;
}

/** The `config` variable: every member but isManagerRunning and notRunningReason, nothing else. */
export function toUpdate(record: SettingsRecord, isEnabled = record.isEnabled): UpdateCadConfig {
  const m = record.cadMappings;
  return {
    isEnabled,
    path: record.path,
    fileName: record.fileName,
    // Credentials belong to a share only: switched off, none are sent.
    userName: record.isNetworkDrive ? record.userName : '',
    password: record.isNetworkDrive ? record.password : '',
    isNetworkDrive: record.isNetworkDrive,
    cadMappings: {
      officerNameColumn: m.officerNameColumn,
      dispatchIdColumn: m.dispatchIdColumn,
      categoryColumn: m.categoryColumn,
      dispatchTimeColumn: m.dispatchTimeColumn,
      clearanceTimeColumn: m.clearanceTimeColumn,
      caseNumberColumn: m.caseNumberColumn,
    },
    csvDelimiter: record.csvDelimiter,
    fileFormat: record.fileFormat,
  };
}

export function allMapped(m: CadMappings): boolean {
  return MAPPINGS.every(({ field }) => m[field] !== '');
}

/** One or more characters other than a dot, then ".csv" in lower case. */
export function isCsvFileName(name: string): boolean {
  return /^[^.]+\.csv$/.test(name);
}

/** The share's credentials are needed before anything else once the switch is on. */
export function credentialsMissing(r: Pick<SettingsRecord, 'isNetworkDrive' | 'userName' | 'password'>): boolean {
  return r.isNetworkDrive && (r.userName === '' || r.password === '');
}

/** The element paths of a template, which XML mappings must name. */
export function templatePaths(elements: ReadonlyArray<{ path: string }>): Set<string> {
  return new Set(elements.map((e) => e.path));
}

/** The mappings that are set but name no path of the template (none while no template is known). */
export function mappingsNotInTemplate(m: CadMappings, paths: ReadonlySet<string>): Set<keyof CadMappings> {
  const out = new Set<keyof CadMappings>();
  if (paths.size === 0) return out;
  for (const { field } of MAPPINGS) if (m[field] !== '' && !paths.has(m[field])) out.add(field);
  return out;
}

/** Every XML mapping set, each to a path of the template. */
export function allMappedInTemplate(m: CadMappings, paths: ReadonlySet<string>): boolean {
  return MAPPINGS.every(({ field }) => paths.has(m[field]));
}
