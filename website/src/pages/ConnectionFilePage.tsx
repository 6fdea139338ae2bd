import { Typography } from '@mui/material';
import { useTranslation } from 'react-i18next';
import { PageFrame, SettingsCard } from '../frame/PageFrame';

// The export form and the certificate banner come with the page's own work.
export default function ConnectionFilePage() {
  const { t } = useTranslation('connection-file');
  return (
    <PageFrame title={t('header')}>
      <SettingsCard>
        <Typography variant="body2">{t('description')}</Typography>
      </SettingsCard>
    </PageFrame>
  );
}
