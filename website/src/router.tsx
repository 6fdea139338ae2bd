import { Box, Typography } from '@mui/material';
import { createBrowserRouter, isRouteErrorResponse, Outlet, useRouteError } from 'react-router-dom';
import { ErrorIllustration, IllustratedMessage } from './illustrations/Illustrations';
import CadRecordingsPage from './pages/CadRecordingsPage';
import CadSettingsPage from './pages/CadSettingsPage';
import ConnectionFilePage from './pages/ConnectionFilePage';
import SnapshotsPage from './pages/SnapshotsPage';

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
      { path: '/cad-recordings', element: <CadRecordingsPage /> },
      { path: '/cad-settings', element: <CadSettingsPage /> },
      { path: '/connection-file', element: <ConnectionFilePage /> },
      { path: '/snapshots', element: <SnapshotsPage /> },
    ],
  },
];

export function createAppRouter() {
  return createBrowserRouter(ROUTES);
}
