// One XML mapping: a button with the mapped element's name, opening a panel
// with the template's tree; only leaves can be chosen.
import CheckIcon from '@mui/icons-material/Check';
import { Box, Button, Popover, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { SimpleTreeView } from '@mui/x-tree-view/SimpleTreeView';
import { TreeItem } from '@mui/x-tree-view/TreeItem';
import { useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { XmlElement } from '../../graphql/types';
import { branchIds, buildTree, filterTree, initiallyOpen, lastElementName, leafIds, type TreeNode } from './xmlTree';

interface Props {
  label: string;
  hint: string;
  value: string;
  elements: XmlElement[];
  onChange: (path: string) => void;
  onChooseTemplate: () => void;
}

export function XmlPicker({ label, hint, value, elements, onChange, onChooseTemplate }: Props) {
  const { t } = useTranslation('cad-settings');
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const tree = useMemo(() => buildTree(elements), [elements]);
  const leaves = useMemo(() => leafIds(tree), [tree]);
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState<string[]>([]);
  const shown = useMemo(() => filterTree(tree, search), [tree, search]);

  const show = (target: HTMLElement) => {
    setSearch('');
    setOpen(initiallyOpen(tree));
    setAnchor(target);
  };
  const close = () => {
    setAnchor(null);
    setSearch('');
  };

  const item = (n: TreeNode) => {
    const leaf = leaves.has(n.element.id);
    return (
      <TreeItem
        key={n.element.id}
        itemId={n.element.id}
        label={
          <Box
            sx={{ display: 'flex', alignItems: 'center', gap: 1 }}
            data-leaf={leaf ? 'true' : 'false'}
            data-path={n.element.path}
          >
            <span>{n.element.name}</span>
            {leaf && n.element.path === value && <CheckIcon fontSize="small" aria-label="current" />}
          </Box>
        }
      >
        {n.children.map(item)}
      </TreeItem>
    );
  };

  const byId = useMemo(() => new Map(elements.map((e) => [e.id, e])), [elements]);
  const button = (
    <Button
      variant="outlined"
      fullWidth
      onClick={(e) => show(e.currentTarget)}
      sx={{ justifyContent: 'flex-start', textTransform: 'none' }}
    >
      {value === '' ? t('columnValuePlaceholder') : lastElementName(value)}
    </Button>
  );

  return (
    <Stack spacing={0.5} data-mapping={label}>
      <Typography variant="body2">{label} *</Typography>
      {value === '' ? button : <Tooltip title={value}>{button}</Tooltip>}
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
        {tree.length === 0 ? (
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
          <Stack spacing={1}>
            <TextField
              size="small"
              autoFocus
              placeholder={t('wizard.xmlConfiguration.search')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <SimpleTreeView
              disableSelection
              // While searching every kept branch is open.
              expandedItems={search === '' ? open : branchIds(shown)}
              onExpandedItemsChange={(_, ids) => search === '' && setOpen(ids)}
              onItemClick={(_, id) => {
                const e = byId.get(id);
                if (e && leaves.has(id)) {
                  onChange(e.path);
                  close();
                }
              }}
            >
              {shown.map(item)}
            </SimpleTreeView>
          </Stack>
        )}
      </Popover>
    </Stack>
  );
}
