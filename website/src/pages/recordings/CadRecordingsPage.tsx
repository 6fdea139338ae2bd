import { Box, Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle } from '@mui/material';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { openInNewWindow } from '../../deepLinks';
import { PageFrame } from '../../frame/PageFrame';
import type { CadRecordingsFilter } from '../../graphql/generated/schema';
import { EmptyIllustration, ErrorIllustration, IllustratedMessage } from '../../illustrations/Illustrations';
import { Pager } from './Pager';
import { FIRST_VARIABLES } from './firstData';
import { nextSkip, previousSkip, skipAfterTotal, skipOfPage } from './paging';
import { PlaceholderRows, RecordingsTable } from './RecordingsTable';
import { exportLinkOf } from './rowLinks';
import { afterHeaderClick, toggled, type Selection } from './selection';
import { sortAfterClick, type SortState } from './sorting';
import { StatusLine } from './StatusLine';
import { SyncButton } from './SyncButton';
import { statusKind } from './syncState';
import { Toolbar } from './Toolbar';
import { useRecordings, useSyncStatus } from './useRecordings';

type DateFilter = CadRecordingsFilter['dateFilter'];
// More selected rows than this open their windows only once confirmed.
const EXPORT_WITHOUT_ASKING = 10;

// The body-worn recordings linked to dispatches, live, filtered, sorted and
// paged on the server.
export default function CadRecordingsPage() {
  const { t } = useTranslation('cad-recordings');
  // Opened as the start script's subscriptions were sent, so that the page takes them over.
  const first = FIRST_VARIABLES;
  const [skip, setSkip] = useState(first.skip);
  const [take, setTake] = useState(first.take);
  const [dates, setDates] = useState<DateFilter>(first.filter.dateFilter);
  const [search, setSearch] = useState(first.filter.freeTextSearch);
  const [officers, setOfficers] = useState<string[]>(first.filter.officerNames);
  const [sort, setSort] = useState<SortState>(first.filter.sortFilter);
  const [selection, setSelection] = useState<Selection>(new Map());
  const [confirmExport, setConfirmExport] = useState(false);
  const exportSelected = () => {
    for (const r of selection.values()) openInNewWindow(exportLinkOf(r));
  };

  const filter = useMemo<CadRecordingsFilter>(
    () => ({ dateFilter: dates, freeTextSearch: search, officerNames: officers, sortFilter: sort }),
    [dates, search, officers, sort],
  );
  const rec = useRecordings(skip, take, filter);
  const sync = useSyncStatus();

  // The total shrank below this page: go to the last page there is.
  useEffect(() => {
    if (rec.loading || rec.failed) return;
    const to = skipAfterTotal(skip, take, rec.total);
    if (to !== skip) setSkip(to);
  }, [rec.loading, rec.failed, rec.total, skip, take]);

  const onDates = useCallback((d: DateFilter) => setDates(d), []);
  const onSearch = useCallback((s: string) => setSearch(s), []);

  const kind = statusKind({
    recordingsStarted: rec.started,
    statusStarted: sync.started,
    statusFailed: sync.failed,
    status: sync.status,
    hasSync: rec.sync !== null,
  });

  let body;
  if (rec.failed) {
    body = <IllustratedMessage picture={<ErrorIllustration />} title={t('tableError')} text={t('tableErrorSubtitle')} />;
  } else if (rec.rows.length === 0 && rec.loading) {
    body = <PlaceholderRows count={take} />;
  } else if (rec.rows.length === 0) {
    body = (
      <IllustratedMessage picture={<EmptyIllustration />} title={t('noRecordsToDisplay')} text={t('noRecordsToDisplaySubtitle')} />
    );
  } else {
    body = (
      <RecordingsTable
        rows={rec.rows}
        selection={selection}
        sort={sort}
        awaiting={rec.loading}
        onToggle={(r) => setSelection((s) => toggled(s, r))}
        onHeaderCheck={() => setSelection((s) => afterHeaderClick(s, rec.rows))}
        onSort={(id) => setSort((s) => sortAfterClick(s, id))}
      />
    );
  }

  return (
    <PageFrame
      grid
      title={t('header')}
      status={<StatusLine kind={kind} lastFileUpdate={rec.sync?.lastFileUpdate ?? null} />}
      actions={<SyncButton disabled={sync.status === 'PROCESSING' || rec.loading} />}
    >
      <Toolbar
        selected={selection.size}
        total={rec.total}
        onClearSelection={() => setSelection(new Map())}
        onExport={() => (selection.size > EXPORT_WITHOUT_ASKING ? setConfirmExport(true) : exportSelected())}
        officers={rec.officers}
        chosenOfficers={officers}
        onOfficers={setOfficers}
        onSearch={onSearch}
        onDates={onDates}
      />
      {/* The rows scroll here, between the table's header that sticks to its top and the pager under it. */}
      <Box data-testid="table-area" sx={{ flex: '1 1 0', minHeight: 160, overflow: 'auto' }}>
        {body}
      </Box>
      <Dialog open={confirmExport} onClose={() => setConfirmExport(false)}>
        <DialogTitle>{t('exportConfirm.title', { count: selection.size })}</DialogTitle>
        <DialogContent>
          <DialogContentText>{t('exportConfirm.message')}</DialogContentText>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setConfirmExport(false)}>{t('common:cancel')}</Button>
          <Button
            variant="contained"
            onClick={() => {
              setConfirmExport(false);
              exportSelected();
            }}
          >
            {t('exportConfirm.open', { count: selection.size })}
          </Button>
        </DialogActions>
      </Dialog>
      <Pager
        skip={skip}
        take={take}
        total={rec.total}
        onPage={(p) => setSkip(skipOfPage(p, take))}
        onPrevious={() => setSkip((s) => previousSkip(s, take))}
        onNext={() => setSkip((s) => nextSkip(s, take, rec.total))}
        onTake={(n) => {
          setTake(n);
          setSkip(0);
        }}
      />
    </PageFrame>
  );
}
