// The two live streams of the page. Each change of the variables ends the
// recordings subscription and starts a new one (Apollo does that when the
// variables differ); the last rows stay shown until the new ones come.
import { useSubscription } from '@apollo/client';
import { useState } from 'react';
import { GetCadRecordingsDocument, GetSyncStatusDocument, type GetCadRecordingsSubscription } from '../../graphql/generated/graphql';
import { useSocketLost } from '../../graphql/useSocketLost';
import type { CadEvent, CadRecordingsFilter, CadRecordingsResponse, SyncStatusResponse } from '../../graphql/generated/schema';
import { firstAnswerFor } from './firstData';

export interface RecordingsState {
  rows: CadEvent[];
  officers: string[];
  total: number;
  sync: CadRecordingsResponse['sync'];
  /** A first result (or a failure) has come since the page opened. */
  started: boolean;
  /** Waiting for the first result of the current variables. */
  loading: boolean;
  failed: boolean;
}

interface Shown {
  rows: CadEvent[];
  officers: string[];
  total: number;
  sync: CadRecordingsResponse['sync'];
  started: boolean;
  /** The start script's answer, shown before the subscription's own first one. */
  early: boolean;
}

const NOTHING: Shown = { rows: [], officers: [], total: 0, sync: null, started: false, early: false };

function shownOf(r: GetCadRecordingsSubscription['cadRecordings'] | undefined, s: Shown): Shown {
  return {
    rows: r?.cadData?.recordings ?? [],
    officers: r?.cadData?.officers ?? [],
    total: r?.cadData?.totalCount ?? 0,
    sync: r?.sync ?? s.sync,
    started: true,
    early: false,
  };
}

export function useRecordings(skip: number, take: number, filter: CadRecordingsFilter): RecordingsState {
  const [shown, setShown] = useState<Shown>(() => {
    const first = firstAnswerFor({ skip, take, filter });
    return first ? { ...shownOf(first.cadRecordings, NOTHING), early: true } : NOTHING;
  });
  // A dropped socket fails the stream at once; it resumes when the socket is back.
  const lost = useSocketLost();
  const { loading, error } = useSubscription(GetCadRecordingsDocument, {
    variables: { skip, take, filter },
    fetchPolicy: 'no-cache',
    onData: ({ data }) => setShown((s) => shownOf(data.data?.cadRecordings, s)),
    onError: () => setShown((s) => ({ ...s, started: true, early: false })),
  });
  const failed = error !== undefined || lost;
  const { early, ...rest } = shown;
  return { ...rest, started: shown.started || lost, loading: loading && !failed && !early, failed };
}

export interface SyncStatusState {
  status: SyncStatusResponse;
  started: boolean;
  failed: boolean;
}

export function useSyncStatus(): SyncStatusState {
  const { data, loading, error } = useSubscription(GetSyncStatusDocument, { fetchPolicy: 'no-cache' });
  const lost = useSocketLost();
  const failed = error !== undefined || lost;
  return { status: data?.syncStatus ?? 'INIT', started: !loading || failed, failed };
}
