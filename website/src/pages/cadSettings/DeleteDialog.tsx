import { Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle } from '@mui/material';
import { useTranslation } from 'react-i18next';

export function DeleteDialog({ open, onClose, onDelete }: { open: boolean; onClose: () => void; onDelete: () => void }) {
  const { t } = useTranslation('cad-settings');
  return (
    <Dialog open={open} onClose={onClose} maxWidth="xs" fullWidth>
      <DialogTitle>{t('deleteDialog.title')}</DialogTitle>
      <DialogContent>
        <DialogContentText sx={{ whiteSpace: 'pre-line' }}>{t('deleteDialog.message')}</DialogContentText>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>{t('deleteDialog.closeButton')}</Button>
        <Button
          color="error"
          variant="contained"
          onClick={() => {
            onClose();
            onDelete();
          }}
        >
          {t('deleteDialog.deleteButton')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
