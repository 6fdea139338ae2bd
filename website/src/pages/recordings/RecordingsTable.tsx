import OpenInNewIcon from '@mui/icons-material/OpenInNew';
import {
  Box,
  Checkbox,
  Chip,
  IconButton,
  Skeleton,
  Table,
  TableBody,
  TableCell,
  TableContainer,
  TableHead,
  TableRow,
  TableSortLabel,
  Tooltip,
} from '@mui/material';
import { alpha, darken, lighten, type Theme } from '@mui/material/styles';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useDateFormat } from '../../dates/DateFormatContext';
import { formatTimeParts } from '../../dates/patterns';
import { openInNewWindow } from '../../deepLinks';
import type { CadEvent } from '../../graphql/generated/schema';
import { BusyOverlay } from '../../frame/PageFrame';
import { recordingLinkOf } from './rowLinks';
import { headerState, type Selection } from './selection';
import type { SortState } from './sorting';

interface Column {
  id: string;
  header: string | null; // key of cad-recordings
  width?: number;
  cell: (r: CadEvent, f: (v: string | null) => string) => ReactNode;
}

export const COLUMNS: readonly Column[] = [
  { id: 'officer', header: 'officer', cell: (r) => r.officer },
  { id: 'caseNumber', header: 'caseNumber', cell: (r) => r.caseNumber ?? '' },
  { id: 'dispatchId', header: 'dispatchID', width: 110, cell: (r) => r.dispatchId },
  { id: 'eventStartTime', header: 'eventStartTime', cell: (r) => <TimeText value={r.eventStartTime} /> },
  { id: 'eventEndTime', header: 'eventEndTime', cell: (r) => <TimeText value={r.eventEndTime} /> },
  { id: 'dispatchTime', header: 'dispatchTime', cell: (r) => <TimeText value={r.dispatchTime} /> },
  { id: 'clearanceTime', header: 'clearanceTime', cell: (r) => <TimeText value={r.clearanceTime} /> },
  { id: 'category', header: 'category', cell: (r, f) => <CategoryBadge row={r} format={f} /> },
  { id: 'goToRecording', header: null, width: 56, cell: (r) => <GoToRecording row={r} /> },
];

const NO_BREAK = { whiteSpace: 'nowrap' } as const;

// A time on one line where the table has room; where it has not, the date
// and the time of day go on two lines (never a break inside either).
function TimeText({ value }: { value: string | null }) {
  const { patterns, locale } = useDateFormat();
  const parts = formatTimeParts(value, 'fullDateTime', patterns, locale);
  if (parts.length !== 3) return <span style={NO_BREAK}>{parts[0]}</span>;
  return (
    <>
      <span style={NO_BREAK}>{parts[0]}</span>
      {parts[1]}
      <span style={NO_BREAK}>{parts[2]}</span>
    </>
  );
}

function CategoryBadge({ row, format }: { row: CadEvent; format: (v: string | null) => string }) {
  const { t } = useTranslation('cad-recordings');
  const chip = (
    <Chip
      size="small"
      label={row.category}
      // A long name ends in an ellipsis at the badge's width; hovering shows it whole.
      title={row.categorizedAt ? undefined : row.category}
    />
  );
  if (!row.categorizedAt) return chip;
  return (
    <Tooltip
      title={
        <>
          {row.category}
          <br />
          {t('categorized', { time: format(row.categorizedAt) })}
        </>
      }
    >
      <span>{chip}</span>
    </Tooltip>
  );
}

function GoToRecording({ row }: { row: CadEvent }) {
  const { t } = useTranslation('cad-recordings');
  return (
    <Tooltip title={t('goToRecording')}>
      <IconButton
        size="small"
        aria-label={t('goToRecording')}
        onClick={(e) => {
          e.stopPropagation();
          openInNewWindow(recordingLinkOf(row));
        }}
        onKeyDown={(e) => e.stopPropagation()}
      >
        <OpenInNewIcon fontSize="small" />
      </IconButton>
    </Tooltip>
  );
}

// The rows' styles are set once here for the whole table, not on each of its
// few hundred cells and badges, whose own styles would be worked out on every
// render: the body's rows and cells are plain elements styled as the kit's
// TableRow and TableCell (small, hover, selected) are.
const TABLE = {
  // Half the kit's side padding, so that the ten columns fit a 1024 px window.
  '& .MuiTableCell-root:not(.MuiTableCell-paddingCheckbox), & tbody td:not(.checkbox)': { px: 1 },
  '& tbody tr': {
    cursor: 'pointer',
    outline: 0,
    verticalAlign: 'middle',
    '&:hover': { bgcolor: 'action.hover' },
    '&.Mui-selected': { bgcolor: (t: Theme) => alpha(t.palette.primary.main, t.palette.action.selectedOpacity) },
    '&.Mui-selected:hover': {
      bgcolor: (t: Theme) => alpha(t.palette.primary.main, t.palette.action.selectedOpacity + t.palette.action.hoverOpacity),
    },
  },
  '& tbody td': {
    typography: 'body2',
    color: 'text.primary',
    textAlign: 'left',
    py: '6px',
    borderBottom: (t: Theme) =>
      `1px solid ${t.palette.mode === 'light' ? lighten(alpha(t.palette.divider, 1), 0.88) : darken(alpha(t.palette.divider, 1), 0.68)}`,
  },
  '& tbody td.checkbox': { width: 48, p: '0 12px 0 16px' },
  '& .MuiChip-root': {
    bgcolor: (t: Theme) => alpha(t.palette.primary.main, 0.18),
    color: 'text.primary',
    maxWidth: { xs: 120, lg: 180 },
  },
} as const;

interface TableProps {
  rows: CadEvent[];
  selection: Selection;
  sort: SortState;
  awaiting: boolean;
  onToggle: (r: CadEvent) => void;
  onHeaderCheck: () => void;
  onSort: (columnId: string) => void;
}

export function RecordingsTable({ rows, selection, sort, awaiting, onToggle, onHeaderCheck, onSort }: TableProps) {
  const { t } = useTranslation('cad-recordings');
  const { format } = useDateFormat();
  const full = (v: string | null) => format(v, 'fullDateTime');
  const head = headerState(selection, rows);
  return (
    <Box sx={{ position: 'relative' }}>
      {/* No scroll box of its own: the header sticks to the top of the page's table area, which scrolls the rows. */}
      <TableContainer sx={{ overflow: 'visible' }}>
        <Table size="small" stickyHeader aria-label={t('header')} sx={TABLE}>
          <TableHead>
            <TableRow>
              <TableCell padding="checkbox">
                <Checkbox
                  size="small"
                  checked={head === 'all'}
                  indeterminate={head === 'some'}
                  onChange={onHeaderCheck}
                  inputProps={{ 'aria-label': 'Select all rows ' }}
                />
              </TableCell>
              {COLUMNS.map((c) => (
                <TableCell
                  key={c.id}
                  style={c.width ? { width: c.width } : undefined}
                  sortDirection={sort.columnId === c.id && sort.direction ? (sort.direction === 'ascending' ? 'asc' : 'desc') : false}
                >
                  <TableSortLabel
                    active={sort.columnId === c.id && sort.direction !== null}
                    direction={sort.columnId === c.id && sort.direction === 'descending' ? 'desc' : 'asc'}
                    onClick={() => onSort(c.id)}
                    data-column={c.id}
                    // The button column shows no header text but still sorts.
                    aria-label={c.header ? undefined : t('goToRecording')}
                  >
                    {c.header ? t(c.header) : ''}
                  </TableSortLabel>
                </TableCell>
              ))}
            </TableRow>
          </TableHead>
          <TableBody>
            {rows.map((r) => {
              const on = selection.has(r.identifier);
              return (
                <tr
                  key={r.identifier}
                  className={on ? 'Mui-selected' : undefined}
                  tabIndex={0}
                  aria-selected={on}
                  data-identifier={r.identifier}
                  onClick={() => onToggle(r)}
                  onKeyDown={(e) => {
                    if (e.key === ' ') {
                      e.preventDefault();
                      onToggle(r);
                    }
                  }}
                >
                  <td className="checkbox">
                    <Checkbox size="small" checked={on} tabIndex={-1} inputProps={{ 'aria-label': r.identifier }} />
                  </td>
                  {COLUMNS.map((c) => (
                    <td key={c.id} data-column={c.id}>
                      {c.cell(r, full)}
                    </td>
                  ))}
                </tr>
              );
            })}
          </TableBody>
        </Table>
      </TableContainer>
      {awaiting && <BusyOverlay size={64} />}
    </Box>
  );
}

/** Grey rows while the first rows are on their way. */
export function PlaceholderRows({ count }: { count: number }) {
  return (
    <Box data-testid="placeholder-rows" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      {Array.from({ length: count }, (_, i) => (
        <Skeleton key={i} variant="rounded" height={28} />
      ))}
    </Box>
  );
}
