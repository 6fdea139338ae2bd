// What the pages share beyond the start script: the React tree with its
// providers, the GraphQL client and the router. A chunk of its own, so that
// the texts, the date locale and the page's chunk load while it does.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { createGraphqlClient } from './graphql/client';
import { createAppRouter } from './router';

export function renderApp(root: HTMLElement): void {
  createRoot(root).render(
    <StrictMode>
      <App client={createGraphqlClient()} router={createAppRouter()} />
    </StrictMode>,
  );
}
