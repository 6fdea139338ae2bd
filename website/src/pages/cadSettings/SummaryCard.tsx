import MoreVertIcon from '@mui/icons-material/MoreVert';
import { Box, Divider, IconButton, Menu, MenuItem, Typography } from '@mui/material';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { SettingsCard } from '../../frame/PageFrame';
import type { FieldMessages } from './errors';
import type { SettingsRecord } from './settings';

interface Props {
  record: SettingsRecord;
  /** Message keys below wizard.csvConfiguration.validation, by field. */
  errors: FieldMessages;
  onUploadTemplate: () => void;
  onDelete: () => void;
}

function Row({ label, value, error }: { label: string; value: string; error?: string }) {
  return (
    <Box sx={{ mb: 1 }}>
      <Typography variant="caption" color="text.secondary">
        {label}
      </Typography>
      <Typography variant="body2" noWrap title={value} sx={{ maxWidth: 250 }}>
        {value}
      </Typography>
      {error !== undefined && (
        <Typography variant="caption" color="error" display="block" role="alert">
          {error}
        </Typography>
      )}
    </Box>
  );
}

export function SummaryCard({ record, errors, onUploadTemplate, onDelete }: Props) {
  const { t } = useTranslation('cad-settings');
  const error = (key: string | undefined) => (key === undefined ? undefined : t(`wizard.csvConfiguration.validation.${key}`));
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const csv = record.fileFormat === 'csv';
  const xml = record.fileFormat === 'xml';
  const pick = (action: () => void) => () => {
    setAnchor(null);
    action();
  };
  return (
    <Box sx={{ mb: 2 }}>
      <SettingsCard>
        <Box sx={{ display: 'flex', alignItems: 'flex-start' }} data-testid="cad-summary">
          <Box sx={{ flex: 1 }}>
            <Row label={t('fileConfiguration.folderPath')} value={record.path} error={error(errors.folder)} />
            {csv && <Row label={t('fileConfiguration.fileName')} value={record.fileName} error={error(errors.fileName)} />}
            {csv && <Row label={t('fileConfiguration.delimiter')} value={record.csvDelimiter} error={error(errors.delimiter)} />}
          </Box>
          <IconButton aria-label="menu" onClick={(e) => setAnchor(e.currentTarget)}>
            <MoreVertIcon />
          </IconButton>
          <Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)}>
            {xml && (
              <MenuItem onClick={pick(onUploadTemplate)}>{t('wizard.xmlConfiguration.selectNewXmlTemplate')}</MenuItem>
            )}
            {xml && <Divider />}
            <MenuItem onClick={pick(onDelete)} sx={{ color: 'error.main' }}>
              {t('summary.deletePopover')}
            </MenuItem>
          </Menu>
        </Box>
      </SettingsCard>
    </Box>
  );
}
