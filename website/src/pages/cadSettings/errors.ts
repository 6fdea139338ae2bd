// Coded errors of the service's answers, and where the page shows them.
import type { GraphQLFormattedError } from 'graphql';
import type { CadConfigError } from '../../graphql/generated/schema';

export type Field = 'folder' | 'fileName' | 'delimiter';

interface FieldMessage {
  field: Field;
  message: string;
}

/** Message keys below wizard.csvConfiguration.validation, by the schema's codes. */
const BY_CODE: Readonly<Record<string, FieldMessage>> = {
  CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST: { field: 'folder', message: 'folderDoesNotExist' },
  CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY: { field: 'folder', message: 'notAFolder' },
  CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION: { field: 'folder', message: 'insufficientPermission' },
  CONFIG_CAD_DIRECTORY_ERROR: { field: 'folder', message: 'serverError' },
  CONFIG_CAD_FILE_DOES_NOT_EXIST: { field: 'fileName', message: 'fileDoesNotExist' },
  CONFIG_CAD_FILE_INSUFFICIENT_PERMISSION: { field: 'fileName', message: 'insufficientPermission' },
  CONFIG_CAD_FILE_ERROR: { field: 'fileName', message: 'serverError' },
  CONFIG_INVALID_DELIMITER: { field: 'delimiter', message: 'invalidDelimiter' },
} satisfies Partial<Record<CadConfigError, FieldMessage>>;

export const PERMISSION_CODE: CadConfigError = 'CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION';

export type FieldMessages = Partial<Record<Field, string>>;

export function codesOf(errors: ReadonlyArray<GraphQLFormattedError> | undefined): string[] {
  const out: string[] = [];
  for (const e of errors ?? []) {
    const code = e.extensions?.['code'];
    if (typeof code === 'string') out.push(code);
  }
  return out;
}

/**
 * The field messages (keys) for the codes of one answer; only the fields in
 * `fields` take messages (the XML wizard has the folder only). The first
 * code for a field wins.
 */
export function fieldMessages(codes: readonly string[], fields: readonly Field[]): FieldMessages {
  const out: FieldMessages = {};
  for (const code of codes) {
    const m = BY_CODE[code];
    if (m && fields.includes(m.field) && out[m.field] === undefined) out[m.field] = m.message;
  }
  return out;
}

/**
 * Which "not running" bar shows: the flag is set when the configuration
 * query answers with codes (and after a successful save), cleared by the
 * permission code, and the clear wins within one answer.
 */
export function flagAfterConfigQuery(flag: boolean, codes: readonly string[]): boolean {
  if (codes.includes(PERMISSION_CODE)) return false;
  return codes.length > 0 ? true : flag;
}

export function flagAfterFailedSave(flag: boolean, codes: readonly string[]): boolean {
  return codes.includes(PERMISSION_CODE) ? false : flag;
}
