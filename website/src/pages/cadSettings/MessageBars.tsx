import { Alert, AlertTitle, Button, Link, Stack, Typography } from '@mui/material';
import { useTranslation } from 'react-i18next';
import { openInNewWindow, pluginLink } from '../../deepLinks';

interface Props {
  webPageId: string | null;
  running: boolean;
  /** Why the processing does not run while its start is tried again; empty when not known. */
  notRunningReason: string;
  failedFlag: boolean;
  onReconnect: () => void;
}

export function MessageBars({ webPageId, running, notRunningReason, failedFlag, onReconnect }: Props) {
  const { t } = useTranslation('cad-settings');
  const reason = notRunningReason !== '' && (
    <Typography variant="body2" sx={{ mt: 1 }} data-testid="not-running-reason">
      {t('messageBars.notRunningReason', { reason: notRunningReason })}
    </Typography>
  );
  return (
    <Stack spacing={2} sx={{ width: 564, mb: 2 }}>
      {webPageId !== null && (
        <Alert severity="success">
          <AlertTitle>{t('messageBars.integrationSuccess.title')}</AlertTitle>
          {t('messageBars.integrationSuccess.message')}{' '}
          <Link component="button" variant="body2" onClick={() => openInNewWindow(pluginLink(webPageId))}>
            {t('messageBars.integrationSuccess.link')}
          </Link>
        </Alert>
      )}
      {!running && !failedFlag && (
        <Alert
          severity="error"
          action={
            <Button color="inherit" size="small" onClick={onReconnect}>
              {t('messageBars.networkDriveNotConnected.reconnect')}
            </Button>
          }
        >
          <AlertTitle>{t('messageBars.networkDriveNotConnected.title')}</AlertTitle>
          {t('messageBars.networkDriveNotConnected.message')}
          {reason}
        </Alert>
      )}
      {!running && failedFlag && (
        <Alert severity="error">
          <AlertTitle>{t('messageBars.notRunning.title')}</AlertTitle>
          {t('messageBars.notRunning.message')}
          {reason}
        </Alert>
      )}
    </Stack>
  );
}
