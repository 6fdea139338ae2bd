import { useMutation, useQuery } from '@apollo/client';
import SyncIcon from '@mui/icons-material/Sync';
import { Button } from '@mui/material';
import { useTranslation } from 'react-i18next';
import { GetCadConfigDocument, TriggerSyncDocument } from '../../graphql/generated/graphql';
import { useToaster } from '../../Toaster';
import { syncToast } from './syncState';

// "Sync now": only for a CSV file, which stays in the folder and can be read again.
export function SyncButton({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation('cad-recordings');
  const toast = useToaster();
  const { data } = useQuery(GetCadConfigDocument, { fetchPolicy: 'no-cache' });
  const [trigger] = useMutation(TriggerSyncDocument);
  if (data?.cadConfig.config?.fileFormat.toLowerCase() !== 'csv') return null;
  const click = async () => {
    let shown;
    try {
      const r = await trigger();
      shown = syncToast(r.data?.triggerSync.success, r.errors?.[0]?.extensions?.code);
    } catch {
      shown = syncToast(undefined, undefined); // network error: no code
    }
    toast({ title: t(shown.key), intent: shown.intent });
  };
  return (
    <Button variant="outlined" startIcon={<SyncIcon />} disabled={disabled} onClick={() => void click()}>
      {t('triggerSync.label')}
    </Button>
  );
}
