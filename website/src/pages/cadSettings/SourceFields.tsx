// The "CAD file" step's fields (and the reconnect dialog's credentials).
import { FormControlLabel, MenuItem, Stack, Switch, TextField } from '@mui/material';
import { useTranslation } from 'react-i18next';
import type { FieldMessages } from './errors';
import { PasswordField } from './PasswordField';
import { DELIMITERS, type SettingsRecord } from './settings';

export type Patch = (p: Partial<SettingsRecord>) => void;

const VALIDATION = 'wizard.csvConfiguration.validation.';

interface CredentialsProps {
  record: SettingsRecord;
  patch: Patch;
  onPasswordValidity: (valid: boolean) => void;
}

export function CredentialFields({ record, patch, onPasswordValidity }: CredentialsProps) {
  const { t } = useTranslation('cad-settings');
  return (
    <>
      <TextField
        fullWidth
        size="small"
        name="cad-share-user"
        autoComplete="off"
        label={t('fileConfiguration.folderUserName')}
        placeholder={t('fileConfiguration.folderUserNamePlaceholder')}
        helperText={t('fileConfiguration.folderUserNameHint')}
        value={record.userName}
        onChange={(e) => patch({ userName: e.target.value })}
      />
      <PasswordField
        value={record.password}
        onChange={(password) => patch({ password })}
        onValidityChange={onPasswordValidity}
      />
    </>
  );
}

interface Props extends CredentialsProps {
  csv: boolean;
  messages: FieldMessages;
}

export function SourceFields({ record, patch, onPasswordValidity, csv, messages }: Props) {
  const { t } = useTranslation('cad-settings');
  const example = t('fileConfiguration.example');
  const message = (key: string | undefined, hint: string) => (key ? t(VALIDATION + key) : hint);
  return (
    <Stack spacing={2}>
      <FormControlLabel
        control={
          <Switch checked={record.isNetworkDrive} onChange={(e) => patch({ isNetworkDrive: e.target.checked })} />
        }
        label={t('fileConfiguration.networkDrive')}
      />
      <TextField
        fullWidth
        size="small"
        name="cad-folder"
        label={t('fileConfiguration.folderPath')}
        placeholder={`C:\\${example}\\`}
        value={record.path}
        onChange={(e) => patch({ path: e.target.value })}
        error={messages.folder !== undefined}
        helperText={message(messages.folder, t('fileConfiguration.folderPathHint'))}
      />
      {record.isNetworkDrive && (
        <CredentialFields record={record} patch={patch} onPasswordValidity={onPasswordValidity} />
      )}
      {csv && (
        <>
          <TextField
            fullWidth
            size="small"
            name="cad-file-name"
            label={t('fileConfiguration.fileName')}
            placeholder={`${example}.csv`}
            value={record.fileName}
            onChange={(e) => patch({ fileName: e.target.value })}
            error={messages.fileName !== undefined}
            helperText={message(messages.fileName, t('fileConfiguration.fileNameHint'))}
          />
          <TextField
            select
            fullWidth
            size="small"
            label={t('fileConfiguration.delimiter')}
            value={record.csvDelimiter}
            onChange={(e) => patch({ csvDelimiter: e.target.value })}
            error={messages.delimiter !== undefined}
            helperText={message(messages.delimiter, t('fileConfiguration.allowedDelimitersHint'))}
            SelectProps={{
              displayEmpty: true,
              renderValue: (v) => (v === '' ? t('fileConfiguration.delimiterPlaceholder') : String(v)),
            }}
          >
            {DELIMITERS.map((d) => (
              <MenuItem key={d} value={d}>
                {d}
              </MenuItem>
            ))}
          </TextField>
        </>
      )}
    </Stack>
  );
}
