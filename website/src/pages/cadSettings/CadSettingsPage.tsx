import { Alert, AlertTitle, Box, Button, CircularProgress } from '@mui/material';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { PageFrame } from '../../frame/PageFrame';
import { DataIllustration, IllustratedMessage } from '../../illustrations/Illustrations';
import { DeleteDialog } from './DeleteDialog';
import { MappingsCard } from './MappingsCard';
import { MessageBars } from './MessageBars';
import { ReconnectDialog } from './ReconnectDialog';
import { SetupDialog } from './SetupDialog';
import { SummaryCard } from './SummaryCard';
import { useCadSettings } from './useCadSettings';
import { useTemplateUpload } from './useTemplateUpload';
import { useXmlElements } from './useXmlElements';

// /cad-settings: set up the CAD integration, then its summary and mappings.
export default function CadSettingsPage() {
  const { t } = useTranslation('cad-settings');
  const s = useCadSettings();
  const [setupOpen, setSetupOpen] = useState(false);
  const [reconnectOpen, setReconnectOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [uploading, setUploading] = useState(false);

  const { record } = s;
  const showsXmlMappings = record.isEnabled && record.fileFormat === 'xml';
  const [elementsVersion, setElementsVersion] = useState(0);
  const xml = useXmlElements(showsXmlMappings ? elementsVersion : null);
  const upload = useTemplateUpload((name) => {
    s.setTemplateName(name);
    setElementsVersion((v) => v + 1);
  }, setUploading);

  let body;
  if (s.loading) {
    body = (
      <Box sx={{ display: 'flex', justifyContent: 'center', pt: 8 }}>
        <CircularProgress />
      </Box>
    );
  } else if (s.networkError) {
    body = (
      <Alert severity="error" sx={{ width: 564 }}>
        <AlertTitle>{t('messageBars.networkError.title')}</AlertTitle>
        {t('messageBars.networkError.message')}
      </Alert>
    );
  } else if (!record.isEnabled) {
    body = (
      <IllustratedMessage
        picture={<DataIllustration />}
        title={t('emptyView.title')}
        text={t('emptyView.message')}
        action={
          <Button variant="contained" onClick={() => setSetupOpen(true)}>
            {t('emptyView.setupButton')}
          </Button>
        }
      />
    );
  } else {
    body = (
      <>
        <MessageBars
          webPageId={s.webPageId}
          running={record.isManagerRunning}
          notRunningReason={record.notRunningReason}
          failedFlag={s.failedFlag}
          onReconnect={() => setReconnectOpen(true)}
        />
        <SummaryCard record={record} errors={s.fieldErrors} onUploadTemplate={upload.choose} onDelete={() => setDeleteOpen(true)} />
        <MappingsCard
          record={record}
          patch={s.patch}
          headersVersion={s.headersVersion}
          xml={xml}
          templateName={s.templateName}
          uploadRefused={upload.refused}
          onChooseTemplate={upload.choose}
          saving={s.saving}
          onApply={() => void s.save()}
        />
      </>
    );
  }

  return (
    <PageFrame title={t('header')} busy={s.saving || uploading}>
      {body}
      {upload.input}
      <SetupDialog
        open={setupOpen}
        record={record}
        patch={s.patch}
        onClose={() => {
          setSetupOpen(false);
          void s.load();
        }}
        templateName={s.templateName}
        onTemplateSaved={s.setTemplateName}
      />
      <ReconnectDialog
        open={reconnectOpen}
        record={record}
        patch={s.patch}
        saving={s.saving}
        onSave={s.save}
        onClose={() => setReconnectOpen(false)}
      />
      <DeleteDialog open={deleteOpen} onClose={() => setDeleteOpen(false)} onDelete={() => void s.remove()} />
    </PageFrame>
  );
}
