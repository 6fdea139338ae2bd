import { Alert, AlertTitle, Button, Link, Stack } from '@mui/material';
import { useTranslation } from 'react-i18next';
import { openInNewWindow, pluginLink } from '../../deepLinks';

interface Props {
  webPageId: string | null;
  running: boolean;
  failedFlag: boolean;
  onReconnect: () => void;
}

export function MessageBars({ webPageId, running, failedFlag, onReconnect }: Props) {
  const { t } = useTranslation('cad-settings');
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
        </Alert>
      )}
      {!running && failedFlag && (
        <Alert severity="error">
          <AlertTitle>{t('messageBars.notRunning.title')}</AlertTitle>
          {t('messageBars.notRunning.message')}
        </Alert>
      )}
    </Stack>
  );
}
