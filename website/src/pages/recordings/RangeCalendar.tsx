// The time filter's month calendar: a click picks a day, and the days from
// the range's start to its end show as one band.
import type { Locale } from 'date-fns';
import { isSameDay, isWithinInterval, startOfDay } from 'date-fns';
import { AdapterDateFns } from '@mui/x-date-pickers/AdapterDateFnsV3';
import { DateCalendar } from '@mui/x-date-pickers/DateCalendar';
import { LocalizationProvider } from '@mui/x-date-pickers/LocalizationProvider';
import { PickersDay, type PickersDayProps } from '@mui/x-date-pickers/PickersDay';

interface DayProps extends PickersDayProps<Date> {
  rangeStart?: Date | null;
  rangeEnd?: Date | null;
}

function RangeDay({ rangeStart, rangeEnd, ...props }: DayProps) {
  const d = props.day;
  const inside =
    rangeStart && rangeEnd && isWithinInterval(d, { start: startOfDay(rangeStart), end: startOfDay(rangeEnd) });
  const edge = (rangeStart && isSameDay(d, rangeStart)) || (rangeEnd && isSameDay(d, rangeEnd));
  return (
    <PickersDay
      {...props}
      selected={Boolean(edge)}
      sx={inside && !edge ? { bgcolor: 'action.selected', borderRadius: 0 } : undefined}
    />
  );
}

interface Props {
  locale: Locale;
  start: Date | null;
  end: Date | null;
  onPick: (day: Date | null) => void;
}

export default function RangeCalendar({ locale, start, end, onPick }: Props) {
  return (
    <LocalizationProvider dateAdapter={AdapterDateFns} adapterLocale={locale}>
      <DateCalendar
        value={null}
        onChange={onPick}
        slots={{ day: RangeDay }}
        slotProps={{ day: { rangeStart: start, rangeEnd: end } as Partial<DayProps> }}
      />
    </LocalizationProvider>
  );
}
