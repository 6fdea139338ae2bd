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
import { useMutation, useQuery } from '@apollo/client';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CERTIFICATES_LINK, openInCurrentWindow } from '../deepLinks';
import { PageFrame, SettingsCard } from '../frame/PageFrame';
import {
  CREATE_CONNECTION_INFO,
  GET_CERTIFICATE_EXPIRATION,
  GET_SYSTEM_INFO,
  HAS_EXISTING_CONNECTION_INFO,
} from '../graphql/operations';
import { useToaster } from '../Toaster';
import { downloadText } from './connectionFile/download';
import {
  canExport,
  certificateBanner,
  connectionsExist,
  exportInput,
  needsConfirmation,
  offersRenewal,
  type ExportChoice,
} from './connectionFile/rules';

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
  const { data, loading } = useQuery(GET_CERTIFICATE_EXPIRATION, { fetchPolicy: 'network-only' });
  const banner = certificateBanner(loading, data?.certificateExpiration, new Date());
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
  const toast = useToaster();

  // The input shows what is typed; the name used is that text trimmed.
  const [nameText, setNameText] = useState('');
  const filled = useRef(false);
  const system = useQuery(GET_SYSTEM_INFO, { fetchPolicy: 'network-only' });
  useEffect(() => {
    const name = system.data?.systemInfo?.name;
    if (filled.current || typeof name !== 'string') return;
    filled.current = true;
    setNameText(name);
  }, [system.data]);

  const existing = useQuery(HAS_EXISTING_CONNECTION_INFO, { fetchPolicy: 'network-only' });
  const [exported, setExported] = useState(false);
  const [ticked, setTicked] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // The answer holds an API key: kept out of the cache, read once for the download.
  const [create, { loading: exporting }] = useMutation(CREATE_CONNECTION_INFO, { fetchPolicy: 'no-cache' });

  const choice: ExportChoice = {
    systemName: nameText.trim(),
    ticked,
    connectionsExist: connectionsExist(exported, existing),
  };

  const runExport = async () => {
    let content: string | null | undefined;
    try {
      const result = await create({ variables: { input: exportInput(choice) } });
      content = result.data?.createConnectionInfo?.content;
    } catch {
      content = undefined;
    }
    if (typeof content === 'string') {
      downloadText(content, 'config.json', 'application/json');
      toast({ title: t('toastSuccess'), intent: 'success' });
      setExported(true);
    } else {
      toast({ title: t('toastFailure'), intent: 'error' });
    }
    setConfirming(false);
  };

  const onExport = () => {
    if (needsConfirmation(choice)) setConfirming(true);
    else void runExport();
  };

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
                checked={ticked && choice.connectionsExist}
                disabled={!choice.connectionsExist}
                onChange={(e) => setTicked(e.target.checked)}
              />
            }
            label={t('endExistingConnections')}
          />
          <InfoTip title={t('checkboxTooltip')} />
        </Box>
        <Button variant="contained" disabled={!canExport(choice) || existing.loading || exporting} onClick={onExport}>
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
