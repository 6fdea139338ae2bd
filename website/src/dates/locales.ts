import type { Locale } from 'date-fns';
import { cs } from 'date-fns/locale/cs';
import { de } from 'date-fns/locale/de';
import { enUS } from 'date-fns/locale/en-US';
import { es } from 'date-fns/locale/es';
import { faIR } from 'date-fns/locale/fa-IR';
import { fi } from 'date-fns/locale/fi';
import { fr } from 'date-fns/locale/fr';
import { he } from 'date-fns/locale/he';
import { it } from 'date-fns/locale/it';
import { ja } from 'date-fns/locale/ja';
import { ko } from 'date-fns/locale/ko';
import { nl } from 'date-fns/locale/nl';
import { pl } from 'date-fns/locale/pl';
import { ptBR } from 'date-fns/locale/pt-BR';
import { ro } from 'date-fns/locale/ro';
import { ru } from 'date-fns/locale/ru';
import { sv } from 'date-fns/locale/sv';
import { th } from 'date-fns/locale/th';
import { tr } from 'date-fns/locale/tr';
import { vi } from 'date-fns/locale/vi';
import { zhCN } from 'date-fns/locale/zh-CN';
import { zhTW } from 'date-fns/locale/zh-TW';

// Languages with a date locale of their own; ar and every other language
// use English dates.
export const DATE_LOCALES: Readonly<Record<string, Locale>> = {
  en: enUS,
  sv,
  cs,
  de,
  es,
  fr,
  it,
  nl,
  pl,
  'pt-br': ptBR,
  fi,
  vi,
  tr,
  ro,
  ru,
  fa: faIR,
  th,
  ko,
  'zh-hans': zhCN,
  'zh-hant': zhTW,
  ja,
  he,
};

/**
 * The date locale of a language tag: the longest leading part of the tag
 * (lower case, "_" read as "-") that the table names, else English.
 */
export function dateLocaleFor(language: string | undefined): Locale {
  const parts = (language ?? '').toLowerCase().replace(/_/g, '-').split('-');
  for (let n = parts.length; n > 0; n -= 1) {
    const found = DATE_LOCALES[parts.slice(0, n).join('-')];
    if (found) return found;
  }
  return enUS;
}
