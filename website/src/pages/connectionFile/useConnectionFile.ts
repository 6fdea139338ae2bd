// The page's state: the system name and the box the export sends, whether
// the service already has connections, and the export with its confirmation.
import { useMutation, useQuery } from '@apollo/client';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  CreateConnectionInfoDocument,
  GetCertificateExpirationDocument,
  GetSystemInfoDocument,
  HasExistingConnectionInfoDocument,
} from '../../graphql/generated/graphql';
import { useToaster } from '../../Toaster';
import { downloadText } from './download';
import { certificateBanner, connectionsExist, exportInput, needsConfirmation, type CertificateBanner, type ExportChoice } from './rules';

export interface ConnectionFile {
  /** What the input shows; the name sent is this text trimmed. */
  nameText: string;
  setNameText: (text: string) => void;
  setTicked: (ticked: boolean) => void;
  choice: ExportChoice;
  /** The connections answer has not come yet. */
  checking: boolean;
  exporting: boolean;
  confirming: boolean;
  setConfirming: (open: boolean) => void;
  /** Asks first when the export would end connections, else exports. */
  startExport: () => void;
  runExport: () => Promise<void>;
}

export function useConnectionFile(): ConnectionFile {
  const { t } = useTranslation('connection-file');
  const toast = useToaster();

  const [nameText, setNameText] = useState('');
  const filled = useRef(false);
  const system = useQuery(GetSystemInfoDocument, { fetchPolicy: 'network-only' });
  useEffect(() => {
    const name = system.data?.systemInfo?.name;
    if (filled.current || typeof name !== 'string') return;
    filled.current = true;
    setNameText(name);
  }, [system.data]);

  const existing = useQuery(HasExistingConnectionInfoDocument, { fetchPolicy: 'network-only' });
  const [exported, setExported] = useState(false);
  const [ticked, setTicked] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // The answer holds an API key: kept out of the cache, read once for the download.
  const [create, { loading: exporting }] = useMutation(CreateConnectionInfoDocument, { fetchPolicy: 'no-cache' });

  const choice: ExportChoice = {
    systemName: nameText.trim(),
    ticked,
    connectionsExist: connectionsExist(exported, existing),
  };

  const runExport = async () => {
    let content: string | null | undefined;
    try {
      const result = await create({ variables: { input: exportInput(choice) } });
      content = result.data?.createConnectionInfo?.content;
    } catch {
      content = undefined;
    }
    if (typeof content === 'string') {
      downloadText(content, 'config.json', 'application/json');
      toast({ title: t('toastSuccess'), intent: 'success' });
      setExported(true);
    } else {
      toast({ title: t('toastFailure'), intent: 'error' });
    }
    setConfirming(false);
  };

  const startExport = () => {
    if (needsConfirmation(choice)) setConfirming(true);
    else void runExport();
  };

  return {
    nameText,
    setNameText,
    setTicked,
    choice,
    checking: existing.loading,
    exporting,
    confirming,
    setConfirming,
    startExport,
    runExport,
  };
}

/** Which certificate banner shows, if any. */
export function useCertificateBanner(): CertificateBanner {
  const { data, loading } = useQuery(GetCertificateExpirationDocument, { fetchPolicy: 'network-only' });
  return certificateBanner(loading, data?.certificateExpiration, new Date());
}
