import { Button, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, Stack } from '@mui/material';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { SettingsRecord } from './settings';
import { CredentialFields, type Patch } from './SourceFields';

interface Props {
  open: boolean;
  record: SettingsRecord;
  patch: Patch;
  saving: boolean;
  onSave: () => Promise<boolean>;
  onClose: () => void;
}

export function ReconnectDialog({ open, record, patch, saving, onSave, onClose }: Props) {
  const { t } = useTranslation('cad-settings');
  const [passwordValid, setPasswordValid] = useState(true);
  return (
    <Dialog open={open} onClose={() => !saving && onClose()} maxWidth="xs" fullWidth>
      <DialogTitle>{t('reconnectDialog.title')}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          <CredentialFields record={record} patch={patch} onPasswordValidity={setPasswordValid} />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={saving}>
          {t('reconnectDialog.closeButton')}
        </Button>
        <Button
          variant="contained"
          disabled={saving || !passwordValid}
          // A failed save keeps the dialog open with what was typed.
          onClick={() => void onSave().then((saved) => saved && onClose())}
          startIcon={saving ? <CircularProgress size={16} /> : undefined}
        >
          {t('reconnectDialog.updateCredentials')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
