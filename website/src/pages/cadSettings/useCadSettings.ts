// The page's state: the settings record, what the service said about it,
// and the save and delete the page and its dialogs run.
import { useApolloClient } from '@apollo/client';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { GetCadConfigDocument, GetCadRecordingsWebpageIdDocument, SetCadConfigDocument, SetCadEnabledDocument } from '../../graphql/generated/graphql';
import { useToaster } from '../../Toaster';
import { ask, send } from './answer';
import { fieldMessages, flagAfterConfigQuery, flagAfterFailedSave, type Field, type FieldMessages } from './errors';
import { emptySettings, fromConfig, toUpdate, type SettingsRecord } from './settings';

export interface CadSettings {
  loading: boolean;
  networkError: boolean;
  record: SettingsRecord;
  patch: (p: Partial<SettingsRecord>) => void;
  webPageId: string | null;
  /** Which "not running" bar shows: set → "failed", clear → the share one. */
  failedFlag: boolean;
  /** The coded errors of the last configuration read or failed save, at their fields. */
  fieldErrors: FieldMessages;
  /** A new value reads the CSV header names again. */
  headersVersion: number;
  saving: boolean;
  templateName: string | null;
  setTemplateName: (name: string | null) => void;
  load: () => Promise<void>;
  save: () => Promise<boolean>;
  remove: () => Promise<void>;
}

// The summary shows the file name and separator for CSV only.
function fieldsOf(fileFormat: string | undefined): Field[] {
  return fileFormat === 'csv' ? ['folder', 'fileName', 'delimiter'] : ['folder'];
}

export function useCadSettings(): CadSettings {
  const { t } = useTranslation('cad-settings');
  const client = useApolloClient();
  const toast = useToaster();
  const [loading, setLoading] = useState(true);
  const [networkError, setNetworkError] = useState(false);
  const [record, setRecord] = useState<SettingsRecord>(emptySettings);
  const [webPageId, setWebPageId] = useState<string | null>(null);
  const [failedFlag, setFailedFlag] = useState(false);
  const [headersVersion, setHeadersVersion] = useState(0);
  const [fieldErrors, setFieldErrors] = useState<FieldMessages>({});
  const [saving, setSaving] = useState(false);
  const [templateName, setTemplateName] = useState<string | null>(null);
  const rememberedPassword = useRef<string | null>(null);

  const patch = useCallback((p: Partial<SettingsRecord>) => setRecord((r) => ({ ...r, ...p })), []);

  const readWebPageId = useCallback(async () => {
    const a = await ask(client, GetCadRecordingsWebpageIdDocument);
    setWebPageId(a.data?.cadRecordingsWebpageId?.webPageId || null);
  }, [client]);

  const load = useCallback(async () => {
    const [config] = await Promise.all([ask(client, GetCadConfigDocument), readWebPageId()]);
    setNetworkError(config.networkFailed);
    const c = config.data?.cadConfig;
    if (c?.config?.isEnabled) {
      setRecord(fromConfig(c.config, c.isRunning, c.notRunningReason));
      if (rememberedPassword.current === null) rememberedPassword.current = c.config.password;
    }
    if (!config.networkFailed) setFailedFlag((f) => flagAfterConfigQuery(f, config.codes));
    setFieldErrors(fieldMessages(config.codes, fieldsOf(c?.config?.fileFormat)));
    setLoading(false);
  }, [client, readWebPageId]);

  useEffect(() => {
    void load();
  }, [load]);

  const save = useCallback(async (): Promise<boolean> => {
    setSaving(true);
    const a = await send(client, SetCadConfigDocument, { config: toUpdate(record, true) });
    setSaving(false);
    const answered = a.data?.setCadConfig;
    if (answered?.config) {
      setRecord(fromConfig(answered.config, answered.isRunning, answered.notRunningReason));
      if (answered.config.password !== rememberedPassword.current) setHeadersVersion((v) => v + 1);
      rememberedPassword.current = answered.config.password;
      setFailedFlag(true);
      setFieldErrors({});
      void readWebPageId();
      toast({ title: t('toast.saveSettings.success.title'), body: t('toast.saveSettings.success.message'), intent: 'success' });
      return true;
    }
    setFailedFlag((f) => flagAfterFailedSave(f, a.codes));
    setFieldErrors(fieldMessages(a.codes, fieldsOf(record.fileFormat)));
    toast({ title: t('toast.saveSettings.fail.title'), body: t('toast.saveSettings.fail.message'), intent: 'error' });
    return false;
  }, [client, record, readWebPageId, toast, t]);

  const remove = useCallback(async () => {
    setTemplateName(null);
    setRecord(emptySettings());
    rememberedPassword.current = null;
    const a = await send(client, SetCadEnabledDocument, { enabled: false });
    if (a.data?.setCadEnabled) {
      await load();
      toast({ title: t('toast.deleteSettings.success.title'), body: t('toast.deleteSettings.success.message'), intent: 'success' });
    } else {
      toast({ title: t('toast.deleteSettings.fail.title'), body: t('toast.deleteSettings.fail.message'), intent: 'error' });
    }
  }, [client, load, toast, t]);

  return {
    loading,
    networkError,
    record,
    patch,
    webPageId,
    failedFlag,
    fieldErrors,
    headersVersion,
    saving,
    templateName,
    setTemplateName,
    load,
    save,
    remove,
  };
}
