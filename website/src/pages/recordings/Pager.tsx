import ChevronLeftIcon from '@mui/icons-material/ChevronLeft';
import ChevronRightIcon from '@mui/icons-material/ChevronRight';
import { Box, Button, IconButton, MenuItem, Popover, Select, Typography } from '@mui/material';
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { lineAfterKey, scrollLineIntoView } from '../../frame/listKeys';
import { hasNextPage, pageCount, pageIndex, PAGE_SIZES, shownRange, visibleWindow } from './paging';

const ITEM_HEIGHT = 36;
const MENU_HEIGHT = 320;

interface PagerProps {
  skip: number;
  take: number;
  total: number;
  onPage: (page: number) => void;
  onPrevious: () => void;
  onNext: () => void;
  onTake: (take: number) => void;
}

export function Pager({ skip, take, total, onPage, onPrevious, onNext, onTake }: PagerProps) {
  const { t, i18n } = useTranslation('table');
  const { from, to } = shownRange(skip, take, total);
  const pages = pageCount(total, take);
  const current = pageIndex(skip, take);
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const rtl = i18n.dir() === 'rtl';
  return (
    <Box
      data-testid="pager"
      // Under the table's scrolling rows, at the window's bottom, as a data grid's footer is.
      sx={{ display: 'flex', alignItems: 'center', gap: 2, justifyContent: 'flex-end', py: 1, flexWrap: 'wrap' }}
    >
      <Typography variant="body2" data-testid="showing">
        {t('paginationShowingRows', { from, to, total })}
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="body2">{t('paginationRowsPerPage')}</Typography>
        <Select
          size="small"
          value={take}
          onChange={(e) => onTake(Number(e.target.value))}
          inputProps={{ 'aria-label': t('paginationRowsPerPage') }}
        >
          {PAGE_SIZES.map((n) => (
            <MenuItem key={n} value={n}>
              {n}
            </MenuItem>
          ))}
        </Select>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }} data-testid="page">
        <Typography variant="body2">{t('paginationPage')}:</Typography>
        <Button ref={anchor} size="small" color="inherit" onClick={() => setOpen(true)} aria-haspopup="listbox">
          {t('paginationShowingPage', { currentPage: current + 1, totalPages: pages })}
        </Button>
      </Box>
      <Box sx={{ display: 'flex', flexDirection: rtl ? 'row-reverse' : 'row' }}>
        <IconButton size="small" aria-label="previous page" onClick={onPrevious} disabled={current === 0}>
          {rtl ? <ChevronRightIcon /> : <ChevronLeftIcon />}
        </IconButton>
        <IconButton size="small" aria-label="next page" onClick={onNext} disabled={!hasNextPage(skip, take, total)}>
          {rtl ? <ChevronLeftIcon /> : <ChevronRightIcon />}
        </IconButton>
      </Box>
      <Popover open={open} anchorEl={anchor.current} onClose={() => setOpen(false)}>
        <PageList
          pages={pages}
          current={current}
          label={t('paginationPage')}
          onLeave={() => setOpen(false)}
          onPick={(p) => {
            setOpen(false);
            onPage(p);
          }}
        />
      </Popover>
    </Box>
  );
}

// Every page number in a scrolled list; with tens of thousands of pages
// only the rows in view exist. The list holds the focus and marks the active
// row (aria-activedescendant): arrows, Page Up/Down, Home and End move it,
// Enter or Space picks it, Tab and Escape leave the page as it is.
function PageList({
  pages,
  current,
  onPick,
  onLeave,
  label,
}: {
  pages: number;
  current: number;
  label: string;
  onPick: (page: number) => void;
  onLeave: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const idBase = useId();
  const height = Math.min(MENU_HEIGHT, pages * ITEM_HEIGHT);
  const [top, setTop] = useState(() => Math.max(0, current * ITEM_HEIGHT - height / 2));
  const [active, setActive] = useState(current);
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = Math.max(0, current * ITEM_HEIGHT - height / 2);
  }, [current, height]);
  useEffect(() => box.current?.focus({ preventScroll: true }), []);
  const onKeyDown = (e: KeyboardEvent) => {
    const page = Math.max(1, Math.floor(height / ITEM_HEIGHT) - 1);
    const to = lineAfterKey(e.key, active, pages, page);
    if (to !== null) {
      setActive(to);
      scrollLineIntoView(box.current, to, ITEM_HEIGHT, height);
    } else if (e.key === 'Enter' || e.key === ' ') onPick(active);
    else if (e.key === 'Tab') onLeave();
    else return;
    e.preventDefault();
  };
  const { first, last } = visibleWindow(top, height, ITEM_HEIGHT, pages);
  const items = [];
  for (let i = first; i <= last; i++) {
    items.push(
      <MenuItem
        key={i}
        id={`${idBase}-${i}`}
        role="option"
        selected={i === current}
        aria-selected={i === current}
        tabIndex={-1}
        onClick={() => onPick(i)}
        sx={{
          position: 'absolute',
          top: i * ITEM_HEIGHT,
          left: 0,
          right: 0,
          height: ITEM_HEIGHT,
          minHeight: 0,
          ...(i === active ? { outline: '2px solid', outlineColor: 'primary.main', outlineOffset: -2 } : {}),
        }}
      >
        {i + 1}
      </MenuItem>,
    );
  }
  return (
    <Box
      ref={box}
      role="listbox"
      tabIndex={0}
      aria-label={label}
      aria-activedescendant={`${idBase}-${active}`}
      data-testid="page-menu"
      data-active={active}
      onKeyDown={onKeyDown}
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      sx={{ height, maxHeight: MENU_HEIGHT, overflowY: 'auto', width: 120, outline: 'none' }}
    >
      <Box sx={{ position: 'relative', height: pages * ITEM_HEIGHT }}>{items}</Box>
    </Box>
  );
}
