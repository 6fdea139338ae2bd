import { Box, Typography } from '@mui/material';
import { lazy, Suspense, useState } from 'react';
import { createBrowserRouter, isRouteErrorResponse, Outlet, useRouteError } from 'react-router-dom';
import { ErrorIllustration, IllustratedMessage } from './illustrations/Illustrations';
import { importPage, loadedPage, PAGES, type PageModule } from './pageChunks';

function lazyPage(path: string, load: () => PageModule) {
  const Page = lazy(() => importPage(path, load));
  function Route() {
    // Chosen once per mount, so that the page is never mounted afresh.
    const [Loaded] = useState(() => loadedPage(path));
    if (Loaded) return <Loaded />;
    return (
      <Suspense fallback={null}>
        <Page />
      </Suspense>
    );
  }
  return <Route />;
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
