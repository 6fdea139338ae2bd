// The hidden chooser for the XML template: the chosen file's whole text goes
// to the service as it is.
import { useApolloClient } from '@apollo/client';
import { useRef, useState, type ReactElement } from 'react';
import { useTranslation } from 'react-i18next';
import { WriteXmlTemplateFileDocument } from '../../graphql/generated/graphql';
import { useToaster } from '../../Toaster';
import { send } from './answer';

export interface TemplateUpload {
  /** Opens the file chooser. */
  choose: () => void;
  /** The hidden input; render it once. */
  input: ReactElement;
  /** Message key when the last chosen file was refused before sending. */
  refused: string | null;
}

const INVALID_FILE = 'wizard.xmlConfiguration.templateInvalidFile';

/** Whether the text is well-formed XML, as the browser's own parser reads it. */
export function isWellFormedXml(text: string): boolean {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  return doc.getElementsByTagName('parsererror').length === 0 && doc.documentElement !== null;
}

export function useTemplateUpload(onSaved: (fileName: string) => void, onBusy?: (busy: boolean) => void): TemplateUpload {
  const { t } = useTranslation('cad-settings');
  const client = useApolloClient();
  const toast = useToaster();
  const ref = useRef<HTMLInputElement>(null);
  const [refused, setRefused] = useState<string | null>(null);

  const chosen = async (file: File) => {
    onBusy?.(true);
    try {
      const content = await file.text();
      // A file that is no XML would replace a usable template with one
      // whose elements the service then refuses: keep the old one.
      if (!isWellFormedXml(content)) {
        setRefused(INVALID_FILE);
        toast({ title: t('wizard.xmlConfiguration.failedToSaveFile'), intent: 'error' });
        return;
      }
      setRefused(null);
      const a = await send(client, WriteXmlTemplateFileDocument, { content });
      if (a.data?.writeXmlTemplateFile?.success === true) {
        onSaved(file.name);
        toast({ title: t('wizard.xmlConfiguration.fileSavedSuccessfully'), intent: 'success' });
      } else {
        toast({ title: t('wizard.xmlConfiguration.failedToSaveFile'), intent: 'error' });
      }
    } catch {
      toast({ title: t('wizard.xmlConfiguration.failedToSaveFile'), intent: 'error' });
    } finally {
      onBusy?.(false);
    }
  };

  const input = (
    <input
      ref={ref}
      type="file"
      accept="text/xml"
      hidden
      data-testid="xml-template-input"
      onChange={(e) => {
        const file = e.target.files?.[0];
        // The same file may be chosen again later.
        e.target.value = '';
        if (file) void chosen(file);
      }}
    />
  );
  return { choose: () => ref.current?.click(), input, refused };
}
