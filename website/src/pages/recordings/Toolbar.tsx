import CloseIcon from '@mui/icons-material/Close';
import IosShareIcon from '@mui/icons-material/IosShare';
import { Box, Button, Checkbox, ListItemText, MenuItem, Select, TextField, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { CadRecordingsFilter } from '../../graphql/generated/schema';
import { TimeFilter } from './TimeFilter';

export const SEARCH_DEBOUNCE_MS = 300;

interface ToolbarProps {
  selected: number;
  total: number;
  onClearSelection: () => void;
  onExport: () => void;
  officers: string[];
  chosenOfficers: string[];
  onOfficers: (names: string[]) => void;
  onSearch: (text: string) => void;
  onDates: (f: CadRecordingsFilter['dateFilter']) => void;
}

// Between the heading and the table: the selection and export on the left,
// the filters on the right.
export function Toolbar(p: ToolbarProps) {
  const { t } = useTranslation('cad-recordings');
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, mb: 2, flexWrap: 'wrap' }}>
      {p.selected > 0 ? (
        <Button variant="contained" size="small" endIcon={<CloseIcon />} onClick={p.onClearSelection} data-testid="selection-badge">
          {t('selectedRecordings', { selected: p.selected })}
        </Button>
      ) : (
        <Typography variant="body2" data-testid="total-recordings">
          {t('totalRecordings', { count: p.total })}
        </Typography>
      )}
      <Button variant="outlined" size="small" startIcon={<IosShareIcon />} disabled={p.selected === 0} onClick={p.onExport}>
        {t('export')}
      </Button>
      <Box sx={{ flexGrow: 1 }} />
      <TimeFilter onChange={p.onDates} />
      <OfficerSelect officers={p.officers} chosen={p.chosenOfficers} onChange={p.onOfficers} />
      <SearchBox onSearch={p.onSearch} />
    </Box>
  );
}

function OfficerSelect({
  officers,
  chosen,
  onChange,
}: {
  officers: string[];
  chosen: string[];
  onChange: (names: string[]) => void;
}) {
  const { t } = useTranslation('cad-recordings');
  // Chosen names stay listed while the server's list moves on.
  const listed = [...officers, ...chosen.filter((c) => !officers.includes(c))];
  return (
    <Select
      multiple
      displayEmpty
      size="small"
      value={chosen}
      onChange={(e) => onChange(typeof e.target.value === 'string' ? e.target.value.split(',') : e.target.value)}
      renderValue={(v) =>
        v.length === 0 ? (
          <Box component="span" sx={{ color: 'text.secondary' }}>
            {t('selectOfficers')}
          </Box>
        ) : (
          v.join(', ')
        )
      }
      inputProps={{ 'aria-label': t('selectOfficers') }}
      MenuProps={{ slotProps: { paper: { sx: { maxHeight: 320 } } } }}
      sx={{ width: 200 }}
      data-testid="officers"
    >
      {listed.map((o) => (
        <MenuItem key={o} value={o}>
          <Checkbox size="small" checked={chosen.includes(o)} />
          <ListItemText primary={o} />
        </MenuItem>
      ))}
    </Select>
  );
}

// The text goes out lower-cased, once typing has paused.
function SearchBox({ onSearch }: { onSearch: (text: string) => void }) {
  const { t } = useTranslation('cad-recordings');
  const [text, setText] = useState('');
  const [typed, setTyped] = useState(false);
  useEffect(() => {
    if (!typed) return;
    const id = window.setTimeout(() => onSearch(text.toLowerCase()), SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(id);
  }, [text, typed, onSearch]);
  return (
    <TextField
      size="small"
      placeholder={t('search')}
      value={text}
      onChange={(e) => {
        setTyped(true);
        setText(e.target.value);
      }}
      inputProps={{ 'aria-label': t('search') }}
      sx={{ width: 200 }}
    />
  );
}
