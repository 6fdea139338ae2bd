import { createTheme, type Theme } from '@mui/material/styles';

export const BRAND_COLOR = '#ffcc33';
export const DISPLAY_FONT_FAMILY = '"Corvane Graph ECG Demi", "Segoe UI", sans-serif';
const BODY_FONT_FAMILY = '"Segoe UI", system-ui, -apple-system, Roboto, "Helvetica Neue", Arial, sans-serif';

// The brand yellow is too light for text on the light theme's background
// (1.4:1); text in the brand colour takes this dark amber there (5.7:1).
const BRAND_TEXT_ON_LIGHT = '#7a5c00';

export type ThemeMode = 'light' | 'dark';

/** "light" selects the light theme; anything else, or nothing, the dark one. */
export function themeModeFor(stored: string | null): ThemeMode {
  return stored === 'light' ? 'light' : 'dark';
}

export function createAppTheme(mode: ThemeMode): Theme {
  const base = createTheme({
    palette: {
      mode,
      primary: { main: BRAND_COLOR, contrastText: '#1a1a1a' },
      ...(mode === 'dark'
        ? { background: { default: '#1e1f22', paper: '#2a2b2f' } }
        : { background: { default: '#f5f5f5', paper: '#ffffff' } }),
    },
    typography: { fontFamily: BODY_FONT_FAMILY },
  });
  const thumb = mode === 'dark' ? 'rgba(255,255,255,0.3)' : 'rgba(0,0,0,0.3)';
  return createTheme(base, {
    components: {
      // Labels show as the texts write them, not upper-cased.
      MuiButton: {
        styleOverrides: {
          root: { textTransform: 'none' },
          ...(mode === 'light'
            ? {
                textPrimary: { color: BRAND_TEXT_ON_LIGHT },
                outlinedPrimary: { color: BRAND_TEXT_ON_LIGHT, borderColor: BRAND_TEXT_ON_LIGHT },
              }
            : {}),
        },
      },
      ...(mode === 'light' ? { MuiLink: { styleOverrides: { root: { color: BRAND_TEXT_ON_LIGHT } } } } : {}),
      MuiTab: { styleOverrides: { root: { textTransform: 'none' } } },
      MuiCssBaseline: {
        styleOverrides: `
          @font-face {
            font-family: "Corvane Graph ECG Demi";
            src: url("/CorvaneGraphECG-Demi.otf") format("opentype");
            font-weight: 600;
            font-display: swap;
          }
          * { scrollbar-width: thin; scrollbar-color: ${thumb} transparent; }
          *::-webkit-scrollbar { width: 8px; height: 8px; }
          *::-webkit-scrollbar-track { background: transparent; }
          *::-webkit-scrollbar-thumb { background: ${thumb}; border-radius: 4px; }
          *::-webkit-scrollbar-thumb:hover { background: ${base.palette.text.secondary}; }
          html, body, #root { height: 100%; }
        `,
      },
    },
  });
}

const themes = new Map<ThemeMode, Theme>();

/** The theme of `mode`, made once. */
export function appTheme(mode: ThemeMode): Theme {
  let t = themes.get(mode);
  if (!t) {
    t = createAppTheme(mode);
    themes.set(mode, t);
  }
  return t;
}
