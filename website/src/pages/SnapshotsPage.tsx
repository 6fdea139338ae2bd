import { Box, Button, TextField, Typography } from '@mui/material';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PageFrame, SettingsCard } from '../frame/PageFrame';

// Applying the folder and the export switch come with the page's own work.
export default function SnapshotsPage() {
  const { t } = useTranslation(['snapshots', 'common']);
  const [folder, setFolder] = useState('');
  return (
    <PageFrame title={t('header')}>
      <SettingsCard>
        <Typography variant="body2" sx={{ mb: 2 }}>
          {t('description')}
        </Typography>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
          <TextField
            size="small"
            label={t('inputLabel')}
            placeholder={'C:\\example\\'}
            value={folder}
            onChange={(e) => setFolder(e.target.value.trimStart())}
            sx={{ width: 365 }}
          />
          <Button variant="contained" disabled>
            {t('common:apply')}
          </Button>
        </Box>
      </SettingsCard>
    </PageFrame>
  );
}
