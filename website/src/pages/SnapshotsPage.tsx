import { Alert, Box, Button, FormControlLabel, Switch, TextField, Typography } from '@mui/material';
import { useMutation, useQuery } from '@apollo/client';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PageFrame, SettingsCard } from '../frame/PageFrame';
import { GET_SNAPSHOTS_CONFIGURATION, SET_SNAPSHOTS_ENABLED, SET_SNAPSHOTS_LOCATION } from '../graphql/operations';
import { applyOutcome, canApply, canToggle, toggleOutcome, type SnapshotsText } from './snapshots/rules';

interface FieldMessage {
  text: SnapshotsText;
  state: 'error' | 'success';
}

// Mutations never reject here: a network error comes back as a failure too.
async function settle<T>(run: () => Promise<{ data?: T | null; errors?: readonly unknown[] }>) {
  try {
    const r = await run();
    return { data: r.data ?? undefined, failed: (r.errors?.length ?? 0) > 0 };
  } catch {
    return { data: undefined, failed: true };
  }
}

export default function SnapshotsPage() {
  const { t } = useTranslation(['snapshots', 'common']);
  const [typed, setTyped] = useState('');
  const [applied, setApplied] = useState('');
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(false);
  const [pageError, setPageError] = useState<SnapshotsText | null>(null);
  const [field, setField] = useState<FieldMessage | null>(null);

  const config = useQuery(GET_SNAPSHOTS_CONFIGURATION, { fetchPolicy: 'network-only' });
  useEffect(() => {
    const c = config.data?.snapshotsConfig;
    if (!c) return;
    setTyped(c.path);
    setApplied(c.path);
    setEnabled(c.isEnabled);
  }, [config.data]);

  const [setLocation] = useMutation(SET_SNAPSHOTS_LOCATION, { fetchPolicy: 'no-cache' });
  const [setExport] = useMutation(SET_SNAPSHOTS_ENABLED, { fetchPolicy: 'no-cache' });

  const onApply = async () => {
    setBusy(true);
    const r = await settle(() => setLocation({ variables: { path: typed } }));
    setBusy(false);
    const outcome = applyOutcome(r.data?.setSnapshotsLocation, r.failed);
    if (outcome.kind === 'pageError') {
      setPageError(outcome.text);
    } else if (outcome.kind === 'fieldError') {
      setField({ text: outcome.text, state: 'error' });
    } else {
      setPageError(null);
      setField({ text: outcome.text, state: 'success' });
      setApplied(outcome.path);
    }
  };

  const onToggle = async () => {
    setBusy(true);
    const r = await settle(() => setExport({ variables: { isEnabled: !enabled } }));
    setBusy(false);
    const outcome = toggleOutcome(r.data?.setSnapshotsEnabled, r.failed);
    if (outcome.kind === 'pageError') {
      setPageError(outcome.text);
    } else {
      setPageError(null);
      setEnabled(outcome.enabled);
    }
  };

  const state = { enabled, busy, typed, applied };
  return (
    <PageFrame title={t('header')} busy={busy}>
      <SettingsCard>
        <Typography variant="body2" sx={{ mb: 2 }}>
          {t('description')}
        </Typography>
        {pageError && (
          <Alert severity="error" sx={{ mb: 2 }}>
            {t(pageError)}
          </Alert>
        )}
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start', mb: 2 }}>
          <TextField
            size="small"
            label={t('inputLabel')}
            placeholder={'C:\\example\\'}
            value={typed}
            onChange={(e) => {
              setTyped(e.target.value.trimStart());
              setField(null);
            }}
            error={field?.state === 'error'}
            color={field?.state === 'success' ? 'success' : undefined}
            focused={field?.state === 'success' ? true : undefined}
            helperText={field ? t(field.text) : undefined}
            FormHelperTextProps={{
              sx: field?.state === 'success' ? { color: 'success.main' } : undefined,
            }}
            sx={{ width: 365 }}
          />
          <Button variant="contained" disabled={!canApply(state)} onClick={() => void onApply()} sx={{ height: 40 }}>
            {t('common:apply')}
          </Button>
        </Box>
        <FormControlLabel
          control={
            <Switch
              checked={enabled}
              disabled={!canToggle(state)}
              onChange={() => void onToggle()}
              inputProps={{ role: 'switch' }}
            />
          }
          label={t('toggleLabel')}
        />
      </SettingsCard>
    </PageFrame>
  );
}
