// The six mappings' frame: the bold line, then one labelled input each.
import { Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { CadMappings } from '../../graphql/generated/schema';
import { MAPPINGS } from './settings';

// `label` is the mapping's name; every mapping is required.
export function MappingFields({ input }: { input: (field: keyof CadMappings, label: string, hint: string) => ReactNode }) {
  const { t } = useTranslation('cad-settings');
  return (
    <Stack spacing={2}>
      <Typography variant="body2" sx={{ fontWeight: 700 }}>
        {t('columnDescription')}
      </Typography>
      {MAPPINGS.map(({ field, label }) => (
        <div key={field}>{input(field, t(label), t(`${label}Hint`))}</div>
      ))}
    </Stack>
  );
}
