import InfoOutlined from '@mui/icons-material/InfoOutlined';
import {
  Alert,
  Box,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogContentText,
  DialogTitle,
  FormControlLabel,
  TextField,
  IconButton,
  Tooltip,
  Typography,
} from '@mui/material';
import { useTranslation } from 'react-i18next';
import { CERTIFICATES_LINK, openInCurrentWindow } from '../../deepLinks';
import { PageFrame, SettingsCard } from '../../frame/PageFrame';
import { canExport, offersRenewal } from './rules';
import { useCertificateBanner, useConnectionFile } from './useConnectionFile';

function InfoTip({ title }: { title: string }) {
  return (
    // A button, so the tooltip opens from the keyboard too and its text is the name.
    <Tooltip title={title}>
      <IconButton size="small" aria-label={title} sx={{ cursor: 'help' }}>
        <InfoOutlined fontSize="small" color="action" />
      </IconButton>
    </Tooltip>
  );
}

function CertificateBanner() {
  const { t } = useTranslation('connection-file');
  const banner = useCertificateBanner();
  if (banner === 'none') return null;
  const text = { info: t('certInfo'), warning: t('certWarning'), error: t('certError') }[banner];
  return (
    <Alert
      severity={banner}
      sx={{ mb: 2 }}
      action={
        offersRenewal(banner) ? (
          <Button color="inherit" size="small" onClick={() => openInCurrentWindow(CERTIFICATES_LINK)}>
            {t('renewCertificate')}
          </Button>
        ) : undefined
      }
    >
      {text}
    </Alert>
  );
}

export default function ConnectionFilePage() {
  const { t } = useTranslation(['connection-file', 'common']);
  const {
    nameText,
    setNameText,
    setTicked,
    choice,
    checking,
    exporting,
    confirming,
    setConfirming,
    startExport,
    runExport,
  } = useConnectionFile();

  return (
    <PageFrame title={t('header')} busy={exporting}>
      <SettingsCard>
        <CertificateBanner />
        <Typography variant="body2" sx={{ mb: 3 }}>
          {t('description')}
        </Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 2 }}>
          <TextField
            size="small"
            label={t('systemName')}
            value={nameText}
            onChange={(e) => setNameText(e.target.value)}
            sx={{ width: 280 }}
          />
          <InfoTip title={t('inputTooltip')} />
        </Box>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 3 }}>
          <FormControlLabel
            sx={{ mr: 0 }}
            control={
              <Checkbox
                checked={choice.ticked && choice.connectionsExist}
                disabled={!choice.connectionsExist}
                onChange={(e) => setTicked(e.target.checked)}
              />
            }
            label={t('endExistingConnections')}
          />
          <InfoTip title={t('checkboxTooltip')} />
        </Box>
        <Button variant="contained" disabled={!canExport(choice) || checking || exporting} onClick={startExport}>
          {t('exportButton')}
        </Button>
      </SettingsCard>
      <Dialog
        open={confirming}
        onClose={() => !exporting && setConfirming(false)}
        PaperProps={{ role: 'alertdialog' }}
        aria-labelledby="export-dialog-title"
        aria-describedby="export-dialog-text"
      >
        <DialogTitle id="export-dialog-title">{t('dialogHeader')}</DialogTitle>
        <DialogContent>
          <DialogContentText id="export-dialog-text">{t('dialogContent')}</DialogContentText>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setConfirming(false)} disabled={exporting}>
            {t('common:cancel')}
          </Button>
          <Button variant="contained" onClick={() => void runExport()} disabled={exporting}>
            {t('exportButton')}
          </Button>
        </DialogActions>
      </Dialog>
    </PageFrame>
  );
}
