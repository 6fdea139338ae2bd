import ArrowForwardIcon from '@mui/icons-material/ArrowForward';
import ClearIcon from '@mui/icons-material/Clear';
import { Box, Button, IconButton, Popover, Typography } from '@mui/material';
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DateInput } from '../../dates/DateInput';
import { useDateFormat } from '../../dates/DateFormatContext';
import type { CadRecordingsFilter } from '../../graphql/generated/schema';
import {
  dateFilterOf,
  endInstant,
  rangeInvalid,
  readDate,
  withCalendarRange,
  type Part,
  type TimeOfDay,
  type TimeRange,
} from './timeFilter';
import { TimeInput } from './TimeInput';

type DateFilter = CadRecordingsFilter['dateFilter'];

// The month calendar and its date adapter are a chunk of their own, loaded
// when the panel first opens (or the pointer or focus reaches the button),
// so that the page's first rows do not wait for them.
const loadCalendar = () => import('./RangeCalendar');
const RangeCalendar = lazy(loadCalendar);

interface RawEnd {
  date: Date | null; // as the date input gave it: an Invalid Date while unreadable
  time: Part<TimeOfDay>;
}

const NO_END: RawEnd = { date: null, time: null };

function rangeOf(from: RawEnd, to: RawEnd): TimeRange {
  return { from: { date: readDate(from.date), time: from.time }, to: { date: readDate(to.date), time: to.time } };
}

// The "Time filter" button and its panel: From and To, each a date and a
// time, and a calendar that picks both dates at once.
export function TimeFilter({ onChange }: { onChange: (f: DateFilter) => void }) {
  const { t } = useTranslation('cad-recordings');
  const { format, locale } = useDateFormat();
  const button = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [from, setFrom] = useState<RawEnd>(NO_END);
  const [to, setTo] = useState<RawEnd>(NO_END);
  const [anchorDay, setAnchorDay] = useState<Date | null>(null);
  const range = useMemo(() => rangeOf(from, to), [from, to]);
  const sent = useMemo(() => dateFilterOf(range), [range]);
  const last = useRef(JSON.stringify(sent));
  useEffect(() => {
    const text = JSON.stringify(sent);
    if (text !== last.current) {
      last.current = text;
      onChange(sent);
    }
  }, [sent, onChange]);

  const a = endInstant(range.from);
  const b = endInstant(range.to);
  const complete = a !== null && b !== null;
  const label = (d: Date) => `${format(d, 'longDate')} ${format(d, 'shortTime')}`;
  const dateError = (d: Date | null) => (d !== null && readDate(d) === 'invalid' ? t('datetime.error.invalidDate') : undefined);
  const timeError = (v: Part<TimeOfDay>) => (v === 'invalid' ? t('datetime.error.invalidTime') : undefined);

  const pickDay = (day: Date | null) => {
    if (!day) return;
    if (anchorDay === null) {
      setAnchorDay(day);
      setFrom((f) => ({ ...f, date: day }));
      return;
    }
    const r = withCalendarRange(range, anchorDay, day);
    setAnchorDay(null);
    setFrom({ date: r.from.date as Date, time: r.from.time });
    setTo({ date: r.to.date as Date, time: r.to.time });
  };
  const clear = () => {
    setFrom(NO_END);
    setTo(NO_END);
    setAnchorDay(null);
  };
  const calendarStart = readDate(from.date) instanceof Date ? from.date : null;
  const calendarEnd = anchorDay === null && readDate(to.date) instanceof Date ? to.date : null;

  return (
    <>
      {/* Bounded, so that a long range goes on two lines instead of pushing the search box onto a row of its own. */}
      <Box ref={button} sx={{ display: 'flex', alignItems: 'center', maxWidth: 400 }}>
        <Button
          variant="outlined"
          color="inherit"
          onClick={() => setOpen(true)}
          onPointerEnter={() => void loadCalendar()}
          onFocus={() => void loadCalendar()}
          data-testid="time-filter"
        >
          {complete ? (
            <Box component="span" sx={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', columnGap: 1, textAlign: 'left' }}>
              <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 1, whiteSpace: 'nowrap' }}>
                {label(a)}
                <ArrowForwardIcon fontSize="small" />
              </Box>
              <Box component="span" sx={{ whiteSpace: 'nowrap' }}>
                {label(b)}
              </Box>
            </Box>
          ) : (
            t('timeInterval')
          )}
        </Button>
        {complete && (
          <IconButton size="small" aria-label="clear time filter" onClick={clear}>
            <ClearIcon fontSize="small" />
          </IconButton>
        )}
      </Box>
      <Popover
        open={open}
        anchorEl={button.current}
        onClose={() => setOpen(false)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
        transformOrigin={{ vertical: 'top', horizontal: 'right' }}
      >
        <Box sx={{ display: 'flex', gap: 2, p: 2 }} data-testid="time-filter-panel">
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
            {(
              [
                ['from', t('filterDateTimeFrom'), t('datetime.labels.fromTime'), from, setFrom],
                ['to', t('filterDateTimeTo'), t('datetime.labels.toTime'), to, setTo],
              ] as const
            ).map(([id, name, timeName, end, set]) => (
              <Box key={id} data-testid={`time-filter-${id}`} sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
                <DateInput
                  label={name}
                  value={end.date}
                  onChange={(d) => set((e) => ({ ...e, date: d }))}
                  width={170}
                  error={dateError(end.date)}
                />
                <TimeInput
                  label={timeName}
                  value={end.time}
                  onChange={(v) => set((e) => ({ ...e, time: v }))}
                  error={timeError(end.time)}
                />
              </Box>
            ))}
            {rangeInvalid(range) && (
              <Typography variant="body2" color="error" data-testid="invalid-range">
                {t('datetime.error.invalidRange')}
              </Typography>
            )}
          </Box>
          <Suspense fallback={<Box sx={{ width: 320, height: 334 }} />}>
            <RangeCalendar locale={locale} start={calendarStart} end={calendarEnd} onPick={pickDay} />
          </Suspense>
        </Box>
      </Popover>
    </>
  );
}
