import { useApolloClient } from '@apollo/client';
import { useEffect, useState } from 'react';
import { GetXmlElementsDocument } from '../../graphql/generated/graphql';
import type { XmlElement } from '../../graphql/generated/schema';
import { ask } from './answer';

export interface XmlElementsState {
  elements: XmlElement[];
  /** The message key for the template's coded error, if any. */
  templateMessage: string | null;
}

const MESSAGES: Record<string, string> = {
  CONFIG_CAD_XML_TEMPLATE_INVALID_FILE: 'wizard.xmlConfiguration.templateInvalidFile',
  CONFIG_CAD_XML_TEMPLATE_FILE_DOES_NOT_EXIST: 'wizard.xmlConfiguration.templateDoesNotExist',
};

/**
 * The template's elements, read when `version` is not null and again each
 * time it changes (after every successful upload).
 */
export function useXmlElements(version: number | null): XmlElementsState {
  const client = useApolloClient();
  const [state, setState] = useState<XmlElementsState>({ elements: [], templateMessage: null });
  useEffect(() => {
    if (version === null) return;
    let live = true;
    void ask(client, GetXmlElementsDocument).then((a) => {
      if (!live) return;
      const code = a.codes.find((c) => MESSAGES[c] !== undefined);
      setState({ elements: a.data?.xmlElements?.elements ?? [], templateMessage: code ? MESSAGES[code]! : null });
    });
    return () => {
      live = false;
    };
  }, [client, version]);
  return state;
}
