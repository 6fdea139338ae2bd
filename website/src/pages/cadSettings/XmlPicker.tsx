// One XML mapping: a button with the mapped element's name, opening a panel
// with the template's tree; only leaves can be chosen. A template may hold
// a hundred thousand elements, so the panel renders only the lines in view
// and searches on a deferred copy of the typed text.
import CheckIcon from '@mui/icons-material/Check';
import ChevronRightIcon from '@mui/icons-material/ChevronRight';
import ExpandMoreIcon from '@mui/icons-material/ExpandMore';
import { Box, Button, Popover, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { useDeferredValue, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { lineAfterKey, scrollLineIntoView } from '../../frame/listKeys';
import { visibleWindow } from '../recordings/paging';
import { initiallyOpen, lastElementName, openLines, searchLines, searchTree, type TemplateTree, type TreeSearch } from './xmlTree';

const ROW_HEIGHT = 32;
const VIEW_HEIGHT = 320;
const INDENT = 16;

const LINE = {
  position: 'absolute',
  left: 0,
  right: 0,
  height: ROW_HEIGHT,
  display: 'flex',
  alignItems: 'center',
  cursor: 'pointer',
  borderRadius: 1,
  '&[data-current="true"]': { bgcolor: 'action.focus' },
  '&:hover': { bgcolor: 'action.hover' },
} as const;
const TWISTY = { width: 24, display: 'flex', flexShrink: 0 } as const;
const LABEL = { display: 'flex', alignItems: 'center', gap: 1, minWidth: 0, whiteSpace: 'nowrap' } as const;

interface Props {
  label: string;
  hint: string;
  value: string;
  /** The template's tree, shared by the six pickers. */
  tree: TemplateTree;
  /** The mapping names a path the current template does not have. */
  missing?: boolean;
  onChange: (path: string) => void;
  onChooseTemplate: () => void;
}

export function XmlPicker({ label, hint, value, tree, missing = false, onChange, onChooseTemplate }: Props) {
  const { t } = useTranslation('cad-settings');
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);

  const show = (target: HTMLElement) => setAnchor(target);
  const close = () => setAnchor(null);

  const button = (
    <Button
      variant="outlined"
      fullWidth
      color={missing ? 'error' : 'primary'}
      onClick={(e) => show(e.currentTarget)}
      sx={{ justifyContent: 'flex-start' }}
    >
      {value === '' ? t('columnValuePlaceholder') : lastElementName(value)}
    </Button>
  );

  return (
    <Stack spacing={0.5} data-mapping={label}>
      <Typography variant="body2">{label} *</Typography>
      {value === '' ? button : <Tooltip title={value}>{button}</Tooltip>}
      {missing && (
        <Typography variant="caption" color="error" data-testid="mapping-missing">
          {t('wizard.xmlConfiguration.pathNotInTemplate')}
        </Typography>
      )}
      <Typography variant="caption" color="text.secondary">
        {hint}
      </Typography>
      <Popover
        open={anchor !== null}
        anchorEl={anchor}
        onClose={close}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'left' }}
        slotProps={{ paper: { sx: { width: 420, maxHeight: 420, p: 2 } } }}
      >
        {tree.roots.length === 0 ? (
          <Stack spacing={1} alignItems="flex-start">
            <Typography variant="body2">{t('wizard.xmlConfiguration.selectNewXmlTemplate')}</Typography>
            <Button
              variant="outlined"
              onClick={() => {
                close();
                onChooseTemplate();
              }}
            >
              {t('wizard.xmlConfiguration.selectFile')}
            </Button>
          </Stack>
        ) : (
          // Mounted with the panel, so each opening starts from the whole
          // tree with the first branch open.
          <TreePanel
            tree={tree}
            value={value}
            label={label}
            onPick={(path) => {
              onChange(path);
              close();
            }}
          />
        )}
      </Popover>
    </Stack>
  );
}

function TreePanel({
  tree,
  value,
  label,
  onPick,
}: {
  tree: TemplateTree;
  value: string;
  label: string;
  onPick: (path: string) => void;
}) {
  const { t } = useTranslation('cad-settings');
  const [search, setSearch] = useState('');
  // The search runs on a deferred copy, so typing never waits for it.
  const query = useDeferredValue(search);
  const { leaves, flat } = tree;
  const [open, setOpen] = useState(() => new Set(initiallyOpen(tree.roots)));
  // Typing on searches among the last search's matches only.
  const lastSearch = useRef<TreeSearch | null>(null);
  // While searching every kept branch is open. Lines are indexes into flat.rows.
  const lines = useMemo(() => {
    if (query === '') return openLines(flat, (id) => open.has(id));
    const found = searchTree(flat, query, lastSearch.current);
    lastSearch.current = found;
    return searchLines(flat, found);
  }, [flat, open, query]);
  const rowAt = (i: number) => {
    const line = lines[i];
    return line === undefined ? undefined : flat.rows[line];
  };
  // The line under the keyboard and the scroll position belong to one search
  // text: a new search starts at its first line. The reset is set while
  // rendering, so React reruns this function before it renders anything of
  // the old search's place (no commit and no effect of its own).
  const [nav, setNav] = useState({ query, active: 0, top: 0 });
  if (nav.query !== query) setNav({ query, active: 0, top: 0 });
  const mine = nav.query === query;
  const active = mine ? nav.active : 0;
  const top = mine ? nav.top : 0;
  const setActive = (i: number) => setNav((n) => ({ query, active: i, top: n.query === query ? n.top : 0 }));
  const setTop = (px: number) => setNav((n) => ({ query, active: n.query === query ? n.active : 0, top: px }));
  const box = useRef<HTMLDivElement>(null);
  const idBase = useId();
  const rowId = (i: number) => `${idBase}-row-${i}`;

  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = 0;
  }, [query]);

  const count = lines.length;
  const height = Math.min(VIEW_HEIGHT, Math.max(1, count) * ROW_HEIGHT);
  const { first, last } = visibleWindow(top, height, ROW_HEIGHT, count);
  const current = Math.min(active, count - 1);

  const toggle = (id: string) => {
    if (query !== '') return;
    setOpen((o) => {
      const next = new Set(o);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };
  const choose = (i: number) => {
    const row = rowAt(i);
    if (!row) return;
    if (leaves.has(row.node.element.id)) onPick(row.node.element.path);
    else toggle(row.node.element.id);
  };
  const moveTo = (i: number) => {
    const next = Math.max(0, Math.min(count - 1, i));
    setActive(next);
    scrollLineIntoView(box.current, next, ROW_HEIGHT, height);
  };

  const onTreeKey = (e: KeyboardEvent) => {
    const row = rowAt(current);
    if (!row) return;
    const id = row.node.element.id;
    const branch = row.node.children.length > 0;
    const isOpen = query !== '' || open.has(id);
    const to = lineAfterKey(e.key, current, count, Math.max(1, Math.floor(height / ROW_HEIGHT) - 1));
    if (to !== null) moveTo(to);
    else if (e.key === 'ArrowRight') {
      if (branch && !isOpen) toggle(id);
      else if (branch) moveTo(current + 1);
    } else if (e.key === 'ArrowLeft') {
      if (branch && isOpen && query === '') toggle(id);
      else {
        let p = current - 1;
        while (p >= 0 && rowAt(p)!.depth >= row.depth) p--;
        if (p >= 0) moveTo(p);
      }
    } else if (e.key === 'Enter' || e.key === ' ') choose(current);
    else return;
    e.preventDefault();
  };

  const shown = [];
  for (let i = first; i <= last; i++) {
    const { node, depth } = rowAt(i)!;
    const e = node.element;
    const leaf = leaves.has(e.id);
    const branch = node.children.length > 0;
    const isOpen = query !== '' || open.has(e.id);
    shown.push(
      <Box
        key={e.id}
        id={rowId(i)}
        role="treeitem"
        aria-level={depth + 1}
        aria-expanded={branch ? isOpen : undefined}
        aria-selected={leaf ? e.path === value : undefined}
        onClick={() => {
          setActive(i);
          choose(i);
        }}
        data-current={i === current ? 'true' : undefined}
        // Place and indent inline: one style rule for every line instead of one per position.
        style={{ top: i * ROW_HEIGHT, paddingLeft: depth * INDENT + 4 }}
        sx={LINE}
      >
        <Box sx={TWISTY} aria-hidden>
          {branch && (isOpen ? <ExpandMoreIcon fontSize="small" /> : <ChevronRightIcon fontSize="small" />)}
        </Box>
        <Box
          sx={LABEL}
          data-leaf={leaf ? 'true' : 'false'}
          data-path={e.path}
        >
          <span>{e.name}</span>
          {leaf && e.path === value && <CheckIcon fontSize="small" aria-label="current" />}
        </Box>
      </Box>,
    );
  }

  return (
    <Stack spacing={1}>
      <TextField
        size="small"
        autoFocus
        placeholder={t('wizard.xmlConfiguration.search')}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            box.current?.focus();
          }
        }}
        slotProps={{ htmlInput: { 'aria-label': t('wizard.xmlConfiguration.search') } }}
      />
      <Box
        ref={box}
        role="tree"
        aria-label={label}
        tabIndex={0}
        aria-activedescendant={count > 0 ? rowId(current) : undefined}
        onKeyDown={onTreeKey}
        onScroll={(e) => setTop(e.currentTarget.scrollTop)}
        data-testid="xml-tree"
        data-rows={count}
        // The search text the shown lines answer (tests and the benchmark wait on it).
        data-query={query}
        sx={{
          height,
          overflowY: 'auto',
          outline: 'none',
          '&:focus-visible': { boxShadow: (th) => `inset 0 0 0 2px ${th.palette.primary.main}` },
        }}
      >
        <Box sx={{ position: 'relative' }} style={{ height: count * ROW_HEIGHT }}>
          {shown}
        </Box>
      </Box>
    </Stack>
  );
}
