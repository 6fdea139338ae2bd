import { Alert, Box, Button, FormControlLabel, Switch, TextField, Typography } from '@mui/material';
import { useTranslation } from 'react-i18next';
import { PageFrame, SettingsCard } from '../../frame/PageFrame';
import { canApply, canToggle } from './rules';
import { useSnapshots } from './useSnapshots';

export default function SnapshotsPage() {
  const { t } = useTranslation(['snapshots', 'common']);
  const state = useSnapshots();
  const { typed, enabled, busy, pageError, field } = state;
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
            onChange={(e) => state.type(e.target.value)}
            error={field?.state === 'error'}
            color={field?.state === 'success' ? 'success' : undefined}
            focused={field?.state === 'success' ? true : undefined}
            helperText={field ? t(field.text) : undefined}
            FormHelperTextProps={{
              sx: field?.state === 'success' ? { color: 'success.main' } : undefined,
            }}
            sx={{ width: 365 }}
          />
          <Button variant="contained" disabled={!canApply(state)} onClick={() => void state.apply()} sx={{ height: 40 }}>
            {t('common:apply')}
          </Button>
        </Box>
        <FormControlLabel
          control={
            <Switch
              checked={enabled}
              disabled={!canToggle(state)}
              onChange={() => void state.toggle()}
              inputProps={{ role: 'switch' }}
            />
          }
          label={t('toggleLabel')}
        />
      </SettingsCard>
    </PageFrame>
  );
}
