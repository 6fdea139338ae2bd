import { Autocomplete, TextField } from '@mui/material';
import { useEffect, useMemo, useState } from 'react';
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
      filterOptions={(o) => o}
      onInputChange={(_, v, reason) => {
        if (reason !== 'reset') setText(v);
      }}
      onChange={(_, v) => {
        setText(v ?? '');
        commit(v ?? '');
      }}
      onBlur={() => commit(text)}
      ListboxProps={{ style: { maxHeight: 240 } }}
      sx={{ width: 140 }}
      renderInput={(params) => (
        <TextField {...params} label={label} error={Boolean(error)} helperText={error} />
      )}
    />
  );
}
