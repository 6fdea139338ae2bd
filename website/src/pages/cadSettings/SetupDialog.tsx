// "Setup CAD integration": file format, then the CSV or XML wizard's two
// steps. The service checks the settings on "Next"; its coded errors show at
// the fields, which clear whenever the step changes.
import {
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  Radio,
  RadioGroup,
  Stack,
  Step,
  StepLabel,
  Stepper,
  Typography,
} from '@mui/material';
import { useApolloClient } from '@apollo/client';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { BusyOverlay } from '../../frame/PageFrame';
import { SetCadConfigDocument } from '../../graphql/generated/graphql';
import { useToaster } from '../../Toaster';
import { send } from './answer';
import { CsvMappings } from './CsvMappings';
import { fieldMessages, type Field, type FieldMessages } from './errors';
import {
  allMapped,
  allMappedInTemplate,
  credentialsMissing,
  emptyMappings,
  isCsvFileName,
  templatePaths,
  toUpdate,
  type SettingsRecord,
} from './settings';
import { SourceFields, type Patch } from './SourceFields';
import { useTemplateUpload } from './useTemplateUpload';
import { useXmlElements } from './useXmlElements';
import { XmlMappings } from './XmlMappings';
import { XmlTemplateSection } from './XmlTemplateSection';

interface Props {
  open: boolean;
  record: SettingsRecord;
  patch: Patch;
  onClose: () => void;
  templateName: string | null;
  onTemplateSaved: (name: string) => void;
}

const CSV_FIELDS: Field[] = ['folder', 'fileName', 'delimiter'];
const XML_FIELDS: Field[] = ['folder'];

export function SetupDialog(props: Props) {
  // A fresh wizard each time the dialog opens.
  return props.open ? <Wizard {...props} /> : null;
}

function Wizard({ record, patch, onClose, templateName, onTemplateSaved }: Props) {
  const { t } = useTranslation('cad-settings');
  const client = useApolloClient();
  const toast = useToaster();
  const [step, setStepRaw] = useState(0);
  const [messages, setMessages] = useState<FieldMessages>({});
  const [busy, setBusy] = useState(false);
  const [passwordValid, setPasswordValid] = useState(true);
  const [uploadedHere, setUploadedHere] = useState(false);
  const [elementsVersion, setElementsVersion] = useState<number | null>(null);
  const xml = useXmlElements(elementsVersion);
  const upload = useTemplateUpload((name) => {
    setUploadedHere(true);
    onTemplateSaved(name);
    setElementsVersion((v) => (v ?? 0) + 1);
  }, setBusy);

  const format = record.fileFormat;
  const csv = format === 'csv';
  const fields = csv ? CSV_FIELDS : XML_FIELDS;
  const setStep = (s: number) => {
    setMessages({});
    setStepRaw(s);
  };
  // Correcting a field clears its message.
  const patchField: Patch = (p) => {
    setMessages((m) => {
      const next = { ...m };
      if ('path' in p) delete next.folder;
      if ('fileName' in p) delete next.fileName;
      if ('csvDelimiter' in p) delete next.delimiter;
      return next;
    });
    patch(p);
  };
  const somethingWentWrong = () =>
    toast({ title: t('wizard.finishError.title'), body: t('wizard.finishError.message'), intent: 'error' });

  // A password that cannot be encoded is never sent.
  const sourceBlocked =
    (record.isNetworkDrive && !passwordValid) ||
    credentialsMissing(record) ||
    record.path === '' ||
    (csv && (record.fileName === '' || record.csvDelimiter === ''));
  const nextDisabled = busy || (step === 0 ? format !== 'csv' && format !== 'xml' : sourceBlocked);
  const paths = useMemo(() => templatePaths(xml.elements), [xml.elements]);
  // An XML mapping counts only when it names a path of the uploaded template.
  const finishDisabled =
    busy ||
    (csv ? !allMapped(record.cadMappings) : !uploadedHere || !allMappedInTemplate(record.cadMappings, paths));

  // The service's check of the folder (and file): true when it passed.
  const check = async (config: SettingsRecord, isEnabled: boolean): Promise<boolean> => {
    setBusy(true);
    const a = await send(client, SetCadConfigDocument, { config: toUpdate(config, isEnabled) });
    setBusy(false);
    if (a.data?.setCadConfig?.config) return true;
    const shown = fieldMessages(a.codes, fields);
    setMessages(shown);
    if (Object.keys(shown).length === 0) somethingWentWrong();
    return false;
  };

  const next = async () => {
    if (step === 0) {
      setStep(1);
      return;
    }
    if (csv) {
      if (!isCsvFileName(record.fileName)) {
        setMessages({ fileName: 'invalidFileName' });
        return;
      }
      if (await check(record, record.isEnabled)) setStep(2);
      return;
    }
    // XML has no file name or separator; the check still carries them.
    const before = record;
    patch({ fileName: '', csvDelimiter: '' });
    if (await check(before, before.isEnabled)) setStep(2);
  };

  const finish = async () => {
    setBusy(true);
    const a = await send(client, SetCadConfigDocument, { config: toUpdate(record, true) });
    setBusy(false);
    if (a.data?.setCadConfig?.config) {
      onClose();
      return;
    }
    if (!csv) setMessages(fieldMessages(a.codes, XML_FIELDS));
    somethingWentWrong();
  };

  const steps = [
    t('wizard.setupFiletype.stepName'),
    t('wizard.csvConfiguration.stepName'),
    csv ? t('wizard.columnConfiguration.stepName') : t('wizard.xmlConfiguration.stepName'),
  ];

  return (
    <Dialog open maxWidth="sm" fullWidth>
      <DialogTitle>{t('wizard.title')}</DialogTitle>
      <DialogContent sx={{ position: 'relative', minHeight: 360 }}>
        <Stepper activeStep={step} sx={{ mb: 3 }}>
          {steps.map((s) => (
            <Step key={s}>
              <StepLabel>{s}</StepLabel>
            </Step>
          ))}
        </Stepper>
        {step === 0 && (
          <Stack spacing={1}>
            <Typography variant="body2">{t('wizard.setupFiletype.message')}</Typography>
            <RadioGroup
              value={format}
              // Column names and element paths mean nothing to the other format.
              onChange={(e) =>
                e.target.value !== format && patch({ fileFormat: e.target.value, cadMappings: emptyMappings() })
              }
            >
              <FormControlLabel value="csv" control={<Radio />} label="CSV" />
              <FormControlLabel value="xml" control={<Radio />} label="XML" />
            </RadioGroup>
          </Stack>
        )}
        {step === 1 && (
          <SourceFields
            record={record}
            patch={patchField}
            onPasswordValidity={setPasswordValid}
            csv={csv}
            messages={messages}
          />
        )}
        {step === 2 && csv && (
          <CsvMappings
            mappings={record.cadMappings}
            onChange={(cadMappings) => patch({ cadMappings })}
            reloadKey={0}
          />
        )}
        {step === 2 && !csv && (
          <>
            <XmlTemplateSection
              onChoose={upload.choose}
              fileName={uploadedHere ? templateName : null}
              message={upload.refused ?? xml.templateMessage}
            />
            {messages.folder !== undefined && (
              <Typography variant="body2" color="error" sx={{ mb: 2 }}>
                {t(`wizard.csvConfiguration.validation.${messages.folder}`)}
              </Typography>
            )}
            <XmlMappings
              mappings={record.cadMappings}
              onChange={(cadMappings) => patch({ cadMappings })}
              elements={xml.elements}
              onChooseTemplate={upload.choose}
            />
          </>
        )}
        {upload.input}
        {busy && <BusyOverlay />}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={busy}>
          {t('wizard.cancelButton')}
        </Button>
        {step > 0 && (
          <Button onClick={() => setStep(step - 1)} disabled={busy}>
            {t('wizard.previousButton')}
          </Button>
        )}
        {step < 2 ? (
          <Button variant="contained" onClick={() => void next()} disabled={nextDisabled}>
            {t('wizard.nextButton')}
          </Button>
        ) : (
          <Button variant="contained" onClick={() => void finish()} disabled={finishDisabled}>
            {t('wizard.finishButton')}
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
