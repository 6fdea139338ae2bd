import { Box, Typography } from '@mui/material';
import { lazy, Suspense, type ComponentType } from 'react';
import { createBrowserRouter, isRouteErrorResponse, Outlet, useRouteError } from 'react-router-dom';
import { ErrorIllustration, IllustratedMessage } from './illustrations/Illustrations';

// Each page is a chunk of its own, so a page loads only its code and the
// shared shell. The chunk's import starts as soon as the route is known
// (preloadPage, while the texts load), not when the page first renders.
type PageModule = Promise<{ default: ComponentType }>;
const PAGES: ReadonlyMap<string, () => PageModule> = new Map([
  ['/cad-recordings', () => import('./pages/CadRecordingsPage')],
  ['/cad-settings', () => import('./pages/CadSettingsPage')],
  ['/connection-file', () => import('./pages/ConnectionFilePage')],
  ['/snapshots', () => import('./pages/SnapshotsPage')],
]);

const started = new Map<string, PageModule>();
function importPage(path: string, load: () => PageModule): PageModule {
  let p = started.get(path);
  if (!p) {
    p = load();
    started.set(path, p);
  }
  return p;
}

/** Starts loading the page of `path`, when it is one of the pages. */
export function preloadPage(path: string): void {
  const load = PAGES.get(path);
  if (load) importPage(path, load).catch(() => undefined);
}

function lazyPage(path: string, load: () => PageModule) {
  const Page = lazy(() => importPage(path, load));
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

/** The router's error: "404 Not Found" for any path that is none of the pages. */
export function RouteError() {
  const error = useRouteError();
  const title = isRouteErrorResponse(error)
    ? `${error.status} ${error.statusText}`
    : error instanceof Error
      ? error.message
      : 'Unexpected error';
  return (
    <Box sx={{ height: '100%', bgcolor: 'background.default', color: 'text.primary' }}>
      <IllustratedMessage picture={<ErrorIllustration />} title={title} />
      {isRouteErrorResponse(error) && typeof error.data === 'string' && (
        <Typography variant="body2" color="text.secondary" align="center">
          {error.data}
        </Typography>
      )}
    </Box>
  );
}

// The four pages; there is no start page, so "/" is not found either.
export const ROUTES = [
  {
    element: <Outlet />,
    errorElement: <RouteError />,
    children: [
      ...[...PAGES].map(([path, load]) => ({ path, element: lazyPage(path, load) })),
    ],
  },
];

export function createAppRouter() {
  return createBrowserRouter(ROUTES);
}
