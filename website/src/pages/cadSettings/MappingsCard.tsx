import { Box, Button, CircularProgress } from '@mui/material';
import { useTranslation } from 'react-i18next';
import { SettingsCard } from '../../frame/PageFrame';
import type { XmlElementsState } from './useXmlElements';
import { CsvMappings } from './CsvMappings';
import type { SettingsRecord } from './settings';
import type { Patch } from './SourceFields';
import { XmlMappings } from './XmlMappings';
import { XmlTemplateSection } from './XmlTemplateSection';

interface Props {
  record: SettingsRecord;
  patch: Patch;
  headersVersion: number;
  xml: XmlElementsState;
  templateName: string | null;
  /** Message key when the last chosen template was refused before sending. */
  uploadRefused: string | null;
  onChooseTemplate: () => void;
  saving: boolean;
  onApply: () => void;
}

export function MappingsCard({ record, patch, headersVersion, xml, templateName, uploadRefused, onChooseTemplate, saving, onApply }: Props) {
  const { t } = useTranslation('cad-settings');
  const change = (cadMappings: SettingsRecord['cadMappings']) => patch({ cadMappings });
  return (
    <SettingsCard>
      {record.fileFormat === 'xml' ? (
        <>
          {(xml.elements.length === 0 || uploadRefused !== null) && (
            <XmlTemplateSection
              onChoose={onChooseTemplate}
              fileName={templateName}
              message={uploadRefused ?? xml.templateMessage}
            />
          )}
          <XmlMappings
            mappings={record.cadMappings}
            onChange={change}
            elements={xml.elements}
            onChooseTemplate={onChooseTemplate}
          />
        </>
      ) : (
        <CsvMappings mappings={record.cadMappings} onChange={change} reloadKey={headersVersion} />
      )}
      <Box sx={{ mt: 3 }}>
        <Button
          variant="contained"
          onClick={onApply}
          disabled={saving}
          startIcon={saving ? <CircularProgress size={16} /> : undefined}
        >
          {t('summary.columnConfiguration.saveSettingsButton')}
        </Button>
      </Box>
    </SettingsCard>
  );
}
