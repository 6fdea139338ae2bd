// Result and variable types of the operations, written once from api/*.graphql.
// The service's `Date` scalar travels as ISO 8601 text.
export type DateText = string;

export interface CadMappings {
  officerNameColumn: string;
  dispatchIdColumn: string;
  categoryColumn: string;
  dispatchTimeColumn: string;
  clearanceTimeColumn: string;
  caseNumberColumn: string;
}

export interface CadConfig {
  isEnabled: boolean;
  path: string;
  fileName: string;
  userName: string;
  password: string; // base64
  isNetworkDrive: boolean;
  cadMappings: CadMappings;
  csvDelimiter: string;
  fileFormat: string;
}

export type UpdateCadConfig = CadConfig;

export interface CadConfigResult {
  config: CadConfig | null;
  isRunning: boolean;
  /** Why a start that failed is being tried again; null otherwise. */
  notRunningReason: string | null;
}

export type SyncStatus = 'PROCESSING' | 'SUCCESS' | 'FAIL' | 'INIT';

export interface XmlElement {
  id: string;
  name: string;
  parentId: string | null;
  path: string;
}

export interface CadRecording {
  identifier: string;
  eventId: number;
  dispatchTime: DateText;
  clearanceTime: DateText;
  category: string;
  categorizedAt: DateText | null;
  officer: string;
  eventStartTime: DateText | null;
  eventEndTime: DateText | null;
  dispatchId: string;
  metaData: string;
  cameraId: string;
  caseNumber: string | null;
}

export interface CadRecordingsFilter {
  dateFilter: { start: DateText | null; end: DateText | null };
  officerNames: string[] | null;
  freeTextSearch: string | null;
  sortFilter: { direction: 'ascending' | 'descending' | null; columnId: string | null };
}

export interface CadRecordingsResult {
  cadData: { officers: string[]; totalCount: number; recordings: CadRecording[] } | null;
  sync: { syncId: number; lastFileUpdate: DateText } | null;
}

export interface CreateConnectionInfo {
  siteName: string;
  endExistingConnections: boolean;
}

export type SetSnapshotsLocationError = 'NOT_EXIST' | 'NOT_FOLDER';
export type SetSnapshotsEnabledError = 'NO_LOCATION';

export type NoVariables = Record<string, never>;

// The error codes that resolvers put in extensions.code.
export type ErrorCode =
  | 'NOT_RUNNING'
  | 'SYNC_ALREADY_RUNNING'
  | 'RATE_LIMIT_REACHED'
  | 'NO_FILES_TO_SYNC'
  | 'CONFIG_UPDATE_WRITE_ERROR'
  | 'CONFIG_RESTART_ERROR'
  | 'CONFIG_INVALID_DELIMITER'
  | 'CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST'
  | 'CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION'
  | 'CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY'
  | 'CONFIG_CAD_DIRECTORY_ERROR'
  | 'CONFIG_CAD_FILE_DOES_NOT_EXIST'
  | 'CONFIG_CAD_FILE_INSUFFICIENT_PERMISSION'
  | 'CONFIG_CAD_FILE_ERROR'
  | 'CONFIG_CAD_XML_TEMPLATE_FILE_DOES_NOT_EXIST'
  | 'CONFIG_CAD_XML_TEMPLATE_INVALID_FILE'
  | 'CAD_CSV_FILE_FAILED_TO_READ_HEADERS'
  | 'CAD_CSV_FILE_MISSING_HEADERS';
