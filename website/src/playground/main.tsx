import { GraphiQL } from 'graphiql';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createPlaygroundFetcher } from './fetcher';
import 'graphiql/style.css';

const fetcher = createPlaygroundFetcher({
  location: window.location,
  fetch: (input, init) => window.fetch(input, init),
});

const root = document.getElementById('root');
if (!root) throw new Error('no #root element');
createRoot(root).render(
  <StrictMode>
    <GraphiQL fetcher={fetcher} isHeadersEditorEnabled shouldPersistHeaders={false} />
  </StrictMode>,
);
