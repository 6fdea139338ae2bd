// CSV column mappings: combo boxes over the file's header names.
import { Alert, AlertTitle, Autocomplete, Stack, TextField } from '@mui/material';
import { useApolloClient } from '@apollo/client';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { GetCsvHeadersDocument } from '../../graphql/generated/graphql';
import type { CadMappings } from '../../graphql/generated/schema';
import { ask } from './answer';
import { narrowHeaders } from './headers';
import { MappingFields } from './MappingFields';

interface Props {
  mappings: CadMappings;
  onChange: (m: CadMappings) => void;
  /** A new value reads the header names again. */
  reloadKey: number;
}

export function CsvMappings({ mappings, onChange, reloadKey }: Props) {
  const { t } = useTranslation('cad-settings');
  const client = useApolloClient();
  const [headers, setHeaders] = useState<string[]>([]);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    void ask(client, GetCsvHeadersDocument).then((a) => {
      if (!live) return;
      const list = a.data?.csvHeaders?.headers;
      setFailed(!list || a.errors.length > 0);
      setHeaders(list ?? []);
    });
    return () => {
      live = false;
    };
  }, [client, reloadKey]);

  return (
    <Stack spacing={2}>
      {failed && (
        <Alert severity="warning">
          <AlertTitle>{t('wizard.columnConfiguration.loadingError.title')}</AlertTitle>
          {t('wizard.columnConfiguration.loadingError.message')}
        </Alert>
      )}
      <MappingFields
        input={(field, label, hint) => (
          <Autocomplete
            size="small"
            options={headers}
            value={mappings[field] === '' ? null : mappings[field]}
            // Only an offered name changes the mapping; typing only narrows.
            onChange={(_, v) => v !== null && onChange({ ...mappings, [field]: v })}
            filterOptions={(options, state) => narrowHeaders(options, state.inputValue)}
            isOptionEqualToValue={(o, v) => o === v}
            renderInput={(params) => (
              <TextField {...params} required label={label} helperText={hint} placeholder={t('columnValuePlaceholder')} />
            )}
          />
        )}
      />
    </Stack>
  );
}
