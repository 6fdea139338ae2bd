import { TextField } from '@mui/material';
import { isValid } from 'date-fns';
import { useEffect, useState } from 'react';
import { useDateFormat } from './DateFormatContext';
import { parseDateInput } from './parsing';
import { datePlaceholder } from './patterns';

// A typed date, read on Enter or when the field is left with the short-date
// pattern and the locale's compact numeric forms (parseDateInput). What it
// reads is what the field then shows; text that reads as no date gives an
// Invalid Date, so the caller can say so and send nothing.
export function DateInput({
  label,
  value,
  onChange,
  width = 200,
  error,
}: {
  label: string;
  value: Date | null;
  onChange: (value: Date | null) => void;
  width?: number;
  error?: string;
}) {
  const { patterns, locale, format } = useDateFormat();
  const shown = value !== null && isValid(value) ? format(value, 'shortDate') : null;
  const [text, setText] = useState(shown ?? '');
  // A date set from outside (the calendar, the clear icon) shows at once.
  useEffect(() => {
    if (value === null || isValid(value)) setText(shown ?? '');
  }, [value, shown]);
  const commit = () => {
    const next = text.trim() === '' ? null : (parseDateInput(text, patterns, locale) ?? new Date(NaN));
    if (next === null ? value !== null : value === null || next.getTime() !== value.getTime()) onChange(next);
    else if (next !== null && isValid(next)) setText(format(next, 'shortDate'));
  };
  return (
    <TextField
      label={label}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
      }}
      placeholder={datePlaceholder(patterns, locale)}
      size="small"
      sx={{ width }}
      error={Boolean(error)}
      helperText={error}
    />
  );
}
