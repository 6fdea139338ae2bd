import { Box } from '@mui/material';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DateInput } from '../dates/DateInput';
import { PageFrame } from '../frame/PageFrame';
import { EmptyIllustration, IllustratedMessage } from '../illustrations/Illustrations';

// The recordings table and its live subscriptions come with the page's own work.
export default function CadRecordingsPage() {
  const { t } = useTranslation('cad-recordings');
  const [from, setFrom] = useState<Date | null>(null);
  const [to, setTo] = useState<Date | null>(null);
  return (
    <PageFrame title={t('header')}>
      <Box sx={{ display: 'flex', gap: 2, justifyContent: 'flex-end' }}>
        <DateInput label={t('filterDateTimeFrom')} value={from} onChange={setFrom} />
        <DateInput label={t('filterDateTimeTo')} value={to} onChange={setTo} />
      </Box>
      <IllustratedMessage
        picture={<EmptyIllustration />}
        title={t('noRecordsToDisplay')}
        text={t('noRecordsToDisplaySubtitle')}
      />
    </PageFrame>
  );
}
