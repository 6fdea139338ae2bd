import AccessTimeIcon from '@mui/icons-material/AccessTime';
import CheckCircleIcon from '@mui/icons-material/CheckCircle';
import ErrorIcon from '@mui/icons-material/Error';
import { Box, CircularProgress, Skeleton, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useDateFormat } from '../../dates/DateFormatContext';
import type { StatusKind } from './syncState';

// The sync state above the heading.
export function StatusLine({ kind, lastFileUpdate }: { kind: StatusKind; lastFileUpdate: string | null }) {
  const { t } = useTranslation('cad-recordings');
  const { format } = useDateFormat();
  const when = lastFileUpdate ? format(lastFileUpdate, 'fullDateTime') : '';
  const since = lastFileUpdate ? ` • ${t('since')} ${when}` : '';
  const line = (icon: ReactNode, text: string, color?: string) => (
    <Box data-testid="sync-status" data-kind={kind} sx={{ display: 'flex', alignItems: 'center', gap: 0.75, color }}>
      {icon}
      <Typography variant="body2" color="inherit">
        {text}
      </Typography>
    </Box>
  );
  switch (kind) {
    case 'waiting':
      return (
        <Box data-testid="sync-status" data-kind={kind} sx={{ display: 'flex', gap: 1 }}>
          <Skeleton variant="circular" width={16} height={16} />
          <Skeleton variant="rounded" width={220} height={16} />
        </Box>
      );
    case 'connectionError':
      return line(<ErrorIcon fontSize="small" />, t('sync.error') + since, 'error.main');
    case 'failed':
      return line(<ErrorIcon fontSize="small" />, t('sync.failed') + since, 'error.main');
    case 'processing':
      return line(<CircularProgress size={14} />, t('sync.processing'));
    case 'read':
      return line(<CheckCircleIcon fontSize="small" color="success" />, `${t('sync.success')} • ${when}`);
    default:
      return line(<AccessTimeIcon fontSize="small" />, t('sync.await'));
  }
}
