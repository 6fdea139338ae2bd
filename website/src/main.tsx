// The start script: small, so that it runs at once and sets every load
// going together (the shell, the route's page, the texts, the date locale)
// instead of one after another.
import { loadDateLocale } from './dates/locales';
import { ensureFetch } from './fetchPolyfill';
import i18n, { initI18n, startLanguage } from './i18n';
import { preloadPage } from './pageChunks';

async function start(): Promise<void> {
  preloadPage(window.location.pathname);
  const shell = import('./shell');
  const dates = loadDateLocale(startLanguage());
  // A failed text load leaves the keys to fall back; the pages still start.
  const texts = ensureFetch()
    .then(() => initI18n())
    .catch((e: unknown) => console.error('texts failed to load', e));
  const [{ renderApp }] = await Promise.all([shell, texts, dates]);
  // The first render shows dates in the language's own locale.
  await loadDateLocale(i18n.language);
  const root = document.getElementById('root');
  if (!root) throw new Error('no #root element');
  renderApp(root);
}

void start();
