// What the pages share beyond the start script: the React tree with its
// providers, the GraphQL client and the router. A chunk of its own, so that
// the texts, the date locale and the page's chunk load while it does.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import type { Client } from 'graphql-ws';
import { browserEnv, createGraphqlClient } from './graphql/client';
import { createAppRouter } from './router';
import { readStorage } from './storage';
import { appTheme, themeModeFor } from './theme';

// Made as the shell loads, while the start script waits for the texts and
// the first rows, instead of in the first render.
appTheme(themeModeFor(readStorage('theme')));

/** Renders the pages into `root`, their subscriptions going over `socket`. */
export function renderApp(root: HTMLElement, socket: Client): void {
  createRoot(root).render(
    <StrictMode>
      <App client={createGraphqlClient({ ...browserEnv(), socket })} router={createAppRouter()} />
    </StrictMode>,
  );
}
