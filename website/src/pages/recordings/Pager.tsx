import ChevronLeftIcon from '@mui/icons-material/ChevronLeft';
import ChevronRightIcon from '@mui/icons-material/ChevronRight';
import { Box, Button, IconButton, MenuItem, Popover, Select, Typography } from '@mui/material';
import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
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
      sx={{ display: 'flex', alignItems: 'center', gap: 2, justifyContent: 'flex-end', pt: 1.5, flexWrap: 'wrap' }}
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
// only the rows in view exist.
function PageList({ pages, current, onPick }: { pages: number; current: number; onPick: (page: number) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const height = Math.min(MENU_HEIGHT, pages * ITEM_HEIGHT);
  const [top, setTop] = useState(() => Math.max(0, current * ITEM_HEIGHT - height / 2));
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = Math.max(0, current * ITEM_HEIGHT - height / 2);
  }, [current, height]);
  const { first, last } = visibleWindow(top, height, ITEM_HEIGHT, pages);
  const items = [];
  for (let i = first; i <= last; i++) {
    items.push(
      <MenuItem
        key={i}
        role="option"
        selected={i === current}
        aria-selected={i === current}
        onClick={() => onPick(i)}
        sx={{ position: 'absolute', top: i * ITEM_HEIGHT, left: 0, right: 0, height: ITEM_HEIGHT, minHeight: 0 }}
      >
        {i + 1}
      </MenuItem>,
    );
  }
  return (
    <Box
      ref={box}
      role="listbox"
      data-testid="page-menu"
      onScroll={(e) => setTop(e.currentTarget.scrollTop)}
      sx={{ height, maxHeight: MENU_HEIGHT, overflowY: 'auto', width: 120 }}
    >
      <Box sx={{ position: 'relative', height: pages * ITEM_HEIGHT }}>{items}</Box>
    </Box>
  );
}
