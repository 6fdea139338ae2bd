import { Autocomplete, TextField } from '@mui/material';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useDateFormat } from '../../dates/DateFormatContext';
import { formatTimeOfDay, readTypedTime, TIME_OPTIONS, type Part, type TimeOfDay } from './timeFilter';

// A time of day: one of the 48 offered times, or a typed one (read on Enter
// or when the field is left).
export function TimeInput({
  label,
  value,
  onChange,
  error,
}: {
  label: string;
  value: Part<TimeOfDay>;
  onChange: (v: Part<TimeOfDay>) => void;
  error?: string;
}) {
  const { patterns, locale } = useDateFormat();
  const options = useMemo(() => TIME_OPTIONS.map((o) => formatTimeOfDay(o, patterns, locale)), [patterns, locale]);
  const shown = value === null || value === 'invalid' ? null : formatTimeOfDay(value, patterns, locale);
  const [text, setText] = useState(shown ?? '');
  const [open, setOpen] = useState(false);
  const navigated = useRef(false);
  // A time set from outside (the calendar, the clear icon) shows at once.
  useEffect(() => {
    if (value !== 'invalid') setText(shown ?? '');
  }, [value, shown]);
  const commit = (typed: string) => {
    const next = readTypedTime(typed, patterns, locale);
    if (JSON.stringify(next) !== JSON.stringify(value)) onChange(next);
  };
  return (
    <Autocomplete
      freeSolo
      size="small"
      options={options}
      value={shown}
      inputValue={text}
      open={open}
      onOpen={() => setOpen(true)}
      onClose={() => setOpen(false)}
      filterOptions={(o) => o}
      onInputChange={(_, v, reason) => {
        if (reason === 'input') navigated.current = false;
        if (reason !== 'reset') setText(v);
      }}
      onChange={(_, v) => {
        setText(v ?? '');
        commit(v ?? '');
      }}
      onBlur={() => commit(text)}
      // Enter takes what was typed, as leaving the field does; the option
      // the list highlights (the current time) wins only when nothing new
      // was typed or the user moved to it with the arrows.
      onKeyDown={(e) => {
        if (e.key !== 'Enter' || text === (shown ?? '')) return;
        const list = (e.target as HTMLElement).getAttribute('aria-activedescendant');
        if (list && navigated.current) return;
        (e as typeof e & { defaultMuiPrevented?: boolean }).defaultMuiPrevented = true;
        commit(text);
        setOpen(false);
      }}
      onHighlightChange={(_, __, reason) => {
        navigated.current = reason === 'keyboard';
      }}
      ListboxProps={{ style: { maxHeight: 240 } }}
      sx={{ width: 140 }}
      renderInput={(params) => (
        <TextField {...params} label={label} error={Boolean(error)} helperText={error} />
      )}
    />
  );
}
