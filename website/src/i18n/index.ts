import i18n, { type LanguageDetectorModule } from 'i18next';
import HttpBackend from 'i18next-http-backend';
import { initReactI18next } from 'react-i18next';
import { browserLanguageSources, detectLanguage, LANGUAGE_STORAGE_KEY, plausibleLanguage } from './detect';

export const NAMESPACES = ['cad-settings', 'common', 'connection-file', 'table', 'snapshots', 'cad-recordings'] as const;

/** The language the pages start in. */
export function startLanguage(): string {
  return detectLanguage(browserLanguageSources()) ?? 'en';
}

const detector: LanguageDetectorModule = {
  type: 'languageDetector',
  detect: startLanguage,
  cacheUserLanguage: (lng: string) => {
    try {
      window.localStorage.setItem(LANGUAGE_STORAGE_KEY, lng);
    } catch {
      // storage refused: the language is simply detected again next time
    }
  },
};

/** Starts the texts with the namespaces `ns` loaded (others load when first used). */
export function initI18n(ns: readonly string[] = NAMESPACES): Promise<unknown> {
  // Another page of this origin choosing a language applies here at once.
  window.addEventListener('storage', (e) => {
    if (e.key !== LANGUAGE_STORAGE_KEY) return;
    const lng = plausibleLanguage(e.newValue);
    if (lng && lng !== i18n.language) void i18n.changeLanguage(lng);
  });
  // The document's language follows the one chosen (screen readers, hyphenation).
  i18n.on('languageChanged', (lng) => {
    document.documentElement.lang = lng;
  });
  return i18n
    .use(HttpBackend)
    .use(detector)
    .use(initReactI18next)
    .init({
      backend: { loadPath: '/locales/{{lng}}/{{ns}}.json' },
      ns: [...ns],
      defaultNS: 'common',
      fallbackLng: 'en',
      load: 'all',
      returnEmptyString: true,
      // React escapes what it renders; the texts are never set as HTML.
      interpolation: { escapeValue: false },
      react: { useSuspense: false },
    });
}

export default i18n;
