import { Box, Typography, useTheme } from '@mui/material';
import type { ReactNode } from 'react';

// Drawings of our own for empty, error and set-up states, in the theme's colours.

function useInk() {
  const t = useTheme();
  return { line: t.palette.text.secondary, fill: t.palette.action.hover, brand: t.palette.primary.main, bad: t.palette.error.main };
}

export function EmptyIllustration({ size = 120 }: { size?: number }) {
  const c = useInk();
  return (
    <svg width={size} height={size} viewBox="0 0 120 120" role="img" aria-label="empty">
      <ellipse cx="60" cy="100" rx="42" ry="6" fill={c.fill} />
      <path d="M22 58 L38 34 H82 L98 58 V88 H22 Z" fill={c.fill} stroke={c.line} strokeWidth="2.5" strokeLinejoin="round" />
      <path d="M22 58 H44 L50 68 H70 L76 58 H98" fill="none" stroke={c.line} strokeWidth="2.5" strokeLinejoin="round" />
      <circle cx="60" cy="20" r="4" fill={c.brand} />
      <path d="M46 24 L50 30 M74 24 L70 30" stroke={c.brand} strokeWidth="2.5" strokeLinecap="round" />
    </svg>
  );
}

export function ErrorIllustration({ size = 120 }: { size?: number }) {
  const c = useInk();
  return (
    <svg width={size} height={size} viewBox="0 0 120 120" role="img" aria-label="error">
      <ellipse cx="60" cy="104" rx="40" ry="6" fill={c.fill} />
      <path d="M60 16 L104 92 H16 Z" fill={c.fill} stroke={c.line} strokeWidth="2.5" strokeLinejoin="round" />
      <path d="M60 44 V68" stroke={c.bad} strokeWidth="6" strokeLinecap="round" />
      <circle cx="60" cy="80" r="3.5" fill={c.bad} />
    </svg>
  );
}

export function DataIllustration({ size = 120 }: { size?: number }) {
  const c = useInk();
  return (
    <svg width={size} height={size} viewBox="0 0 120 120" role="img" aria-label="data">
      <ellipse cx="60" cy="104" rx="40" ry="6" fill={c.fill} />
      <ellipse cx="44" cy="30" rx="22" ry="8" fill={c.fill} stroke={c.line} strokeWidth="2.5" />
      <path d="M22 30 V74 C22 79 32 82 44 82 C56 82 66 79 66 74 V30" fill={c.fill} stroke={c.line} strokeWidth="2.5" />
      <path d="M22 52 C22 57 32 60 44 60 C56 60 66 57 66 52" fill="none" stroke={c.line} strokeWidth="2.5" />
      <path d="M66 56 H84 V40 M84 56 V76" fill="none" stroke={c.brand} strokeWidth="2.5" strokeLinecap="round" />
      <circle cx="84" cy="36" r="6" fill={c.brand} />
      <circle cx="84" cy="80" r="6" fill={c.brand} />
    </svg>
  );
}

/** An illustration with a title and an optional text and action below it. */
export function IllustratedMessage({
  picture,
  title,
  text,
  action,
}: {
  picture: ReactNode;
  title: string;
  text?: string;
  action?: ReactNode;
}) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', textAlign: 'center', gap: 1, py: 6 }}>
      {picture}
      <Typography variant="h6" component="p">
        {title}
      </Typography>
      {text && (
        <Typography variant="body2" color="text.secondary" sx={{ maxWidth: 420 }}>
          {text}
        </Typography>
      )}
      {action}
    </Box>
  );
}
