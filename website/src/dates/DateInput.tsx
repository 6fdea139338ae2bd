import { DateField } from '@mui/x-date-pickers/DateField';
import { useDateFormat } from './DateFormatContext';

// A typed date in the short-date pattern of the shared formatter.
export function DateInput({
  label,
  value,
  onChange,
  width = 200,
}: {
  label: string;
  value: Date | null;
  onChange: (value: Date | null) => void;
  width?: number;
}) {
  const { patterns } = useDateFormat();
  return (
    <DateField
      label={label}
      value={value}
      onChange={onChange}
      format={patterns.shortDate}
      size="small"
      sx={{ width }}
    />
  );
}
