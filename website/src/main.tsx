// The start script: small, so that it runs at once and sets every load
// going together (the page's first data, the shell, the route's page, its
// texts, the date locale) instead of one after another.
import { loadDateLocale } from './dates/locales';
import { ensureFetch } from './fetchPolyfill';
import { holdingClient } from './graphql/heldSubscriptions';
import { createSocket } from './graphql/socket';
import i18n, { initI18n, startLanguage } from './i18n';
import { preloadPage, startPageData, textsOf } from './pageChunks';

async function start(): Promise<void> {
  const path = window.location.pathname;
  // First, as the service's answer takes longest: the socket's handshake
  // and the first query run while the code loads.
  const socket = holdingClient(createSocket({ location: window.location }));
  const answered = startPageData(path, socket);
  const page = preloadPage(path);
  const shell = import('./shell');
  const dates = loadDateLocale(startLanguage());
  // A failed text load leaves the keys to fall back; the pages still start.
  const texts = ensureFetch()
    .then(() => initI18n(textsOf(path)))
    .catch((e: unknown) => console.error('texts failed to load', e));
  // With the page's chunk in, the first render shows the page itself.
  const [{ renderApp }] = await Promise.all([shell, texts, dates, page]);
  // The first render shows dates in the language's own locale.
  await loadDateLocale(i18n.language);
  // The page's first rows, when they come soon, show with its first render;
  // rendering before them would also hold their answer up, which waits for
  // the main thread.
  await answered(150);
  const root = document.getElementById('root');
  if (!root) throw new Error('no #root element');
  renderApp(root, socket);
}

void start();
