import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ensureFetch } from './fetchPolyfill';
import { createGraphqlClient } from './graphql/client';
import { initI18n } from './i18n';
import { createAppRouter, preloadPage } from './router';

async function start(): Promise<void> {
  // The page's own chunk loads while the texts do.
  preloadPage(window.location.pathname);
  await ensureFetch();
  // A failed text load leaves the keys to fall back; the pages still start.
  await initI18n().catch((e: unknown) => console.error('texts failed to load', e));
  const root = document.getElementById('root');
  if (!root) throw new Error('no #root element');
  createRoot(root).render(
    <StrictMode>
      <App client={createGraphqlClient()} router={createAppRouter()} />
    </StrictMode>,
  );
}

void start();
