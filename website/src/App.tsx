import { ApolloProvider, type ApolloClient, type NormalizedCacheObject } from '@apollo/client';
import { CssBaseline, ThemeProvider } from '@mui/material';
import { RouterProvider } from 'react-router-dom';
import { DateFormatProvider } from './dates/DateFormatContext';
import type { createAppRouter } from './router';
import { useStorageValue } from './storage';
import { appTheme, themeModeFor } from './theme';
import { ToasterProvider } from './Toaster';

function Themed({ children }: { children: React.ReactNode }) {
  // Set by the embedding client, possibly from another page of this origin.
  const mode = themeModeFor(useStorageValue('theme'));
  const theme = appTheme(mode);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline enableColorScheme />
      {children}
    </ThemeProvider>
  );
}

export function App({
  client,
  router,
}: {
  client: ApolloClient<NormalizedCacheObject>;
  router: ReturnType<typeof createAppRouter>;
}) {
  return (
    <ApolloProvider client={client}>
      <Themed>
        <DateFormatProvider>
          <ToasterProvider>
            <RouterProvider router={router} />
          </ToasterProvider>
        </DateFormatProvider>
      </Themed>
    </ApolloProvider>
  );
}
