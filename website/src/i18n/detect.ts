// Which language the pages speak: the first one found, in this order.
export interface LanguageSources {
  query: string | null; // ?lng=
  cookie: string | null; // cookie "i18next"
  localStorage: string | null; // "i18next"
  sessionStorage: string | null; // "i18nextLng"
  navigator: readonly string[]; // the browser's preferred languages
  htmlLang: string | null; // <html lang>
}

export const LANGUAGE_STORAGE_KEY = 'i18next';
export const LANGUAGE_COOKIE = 'i18next';
export const LANGUAGE_SESSION_KEY = 'i18nextLng';
export const LANGUAGE_QUERY = 'lng';

// A language tag and nothing else: values carrying script or markup are dropped.
const TAG = /^[A-Za-z]{1,8}(?:[-_][A-Za-z0-9]{1,8})*$/;

export function plausibleLanguage(value: string | null | undefined): string | null {
  const v = (value ?? '').trim();
  return TAG.test(v) ? v : null;
}

export function detectLanguage(s: LanguageSources): string | null {
  const candidates = [s.query, s.cookie, s.localStorage, s.sessionStorage, ...s.navigator, s.htmlLang];
  for (const c of candidates) {
    const ok = plausibleLanguage(c);
    if (ok) return ok;
  }
  return null;
}

function readCookie(cookies: string, name: string): string | null {
  for (const part of cookies.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() === name) {
      try {
        return decodeURIComponent(part.slice(eq + 1).trim());
      } catch {
        return null;
      }
    }
  }
  return null;
}

function safeStorage(get: () => string | null): string | null {
  try {
    return get();
  } catch {
    return null; // storage refused (privacy settings)
  }
}

/** The sources as this browser holds them. */
export function browserLanguageSources(): LanguageSources {
  return {
    query: new URLSearchParams(window.location.search).get(LANGUAGE_QUERY),
    cookie: readCookie(document.cookie, LANGUAGE_COOKIE),
    localStorage: safeStorage(() => window.localStorage.getItem(LANGUAGE_STORAGE_KEY)),
    sessionStorage: safeStorage(() => window.sessionStorage.getItem(LANGUAGE_SESSION_KEY)),
    navigator: navigator.languages?.length ? navigator.languages : navigator.language ? [navigator.language] : [],
    htmlLang: document.documentElement.getAttribute('lang'),
  };
}
