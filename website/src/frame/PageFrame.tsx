import { Box, CircularProgress, Divider, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import { DISPLAY_FONT_FAMILY } from '../theme';

interface PageFrameProps {
  title: string;
  /** Controls at the heading's right. */
  actions?: ReactNode;
  /** A line above the heading (for example the sync state). */
  status?: ReactNode;
  /** A mutation is running: the content lies under a frosted overlay. */
  busy?: boolean;
  /**
   * The content is a data grid's column that fills the frame to the window's
   * bottom and scrolls its rows itself, so the frame neither scrolls (unless
   * the window is too short for it) nor leaves room under it.
   */
  grid?: boolean;
  children?: ReactNode;
}

const CONTENT = { position: 'relative', flex: 1, overflow: 'auto', px: 4, py: 3 } as const;
const GRID_CONTENT = { ...CONTENT, minHeight: 0, display: 'flex', flexDirection: 'column', pb: 0 } as const;

export function PageFrame({ title, actions, status, busy = false, grid = false, children }: PageFrameProps) {
  return (
    <Box
      component="main"
      sx={{ height: '100%', display: 'flex', flexDirection: 'column', bgcolor: 'background.default', color: 'text.primary' }}
    >
      <Box sx={{ px: 4, pt: 3, pb: 2 }}>
        {status !== undefined && <Box sx={{ mb: 1, minHeight: 20 }}>{status}</Box>}
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
          <Typography
            variant="h4"
            component="h1"
            sx={{ fontFamily: DISPLAY_FONT_FAMILY, fontWeight: 600, lineHeight: 1.2, flexGrow: 1, m: 0 }}
          >
            {title}
            <Box component="span" sx={{ color: 'primary.main' }}>
              .
            </Box>
          </Typography>
          {actions}
        </Box>
      </Box>
      <Divider />
      <Box sx={grid ? GRID_CONTENT : CONTENT}>
        {children}
        {busy && <BusyOverlay />}
      </Box>
    </Box>
  );
}

/** Frosted glass with a spinner over whatever it is laid on. */
export function BusyOverlay({ size = 40 }: { size?: number }) {
  return (
    <Box
      role="progressbar"
      aria-busy="true"
      sx={{
        position: 'absolute',
        inset: 0,
        zIndex: 10,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        backdropFilter: 'blur(4px)',
        bgcolor: (t) => (t.palette.mode === 'dark' ? 'rgba(30,31,34,0.5)' : 'rgba(255,255,255,0.5)'),
      }}
    >
      <CircularProgress size={size} />
    </Box>
  );
}

/** The fixed-width card of the settings pages. */
export function SettingsCard({ children }: { children: ReactNode }) {
  return (
    <Box
      sx={{ width: 564, boxSizing: 'border-box', p: 3, borderRadius: 2, bgcolor: 'background.paper', boxShadow: 1 }}
    >
      {children}
    </Box>
  );
}
