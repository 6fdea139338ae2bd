// The recordings page's first subscriptions, which the start script sends
// while the page's code loads; the page takes them over (heldSubscriptions)
// when it opens with these variables.
import cad from '../../graphql/cad.graphql?raw';
import type { GetCadRecordingsSubscription } from '../../graphql/generated/graphql';
import type { CadRecordingsFilter } from '../../graphql/generated/schema';
import type { HoldingClient, Result } from '../../graphql/heldSubscriptions';
import { operationText } from '../../graphql/operationText';
import { FIRST_TAKE } from './paging';
import { NO_SORT, type SortState } from './sorting';

export type FirstView = {
  skip: number;
  take: number;
  filter: { dateFilter: CadRecordingsFilter['dateFilter']; freeTextSearch: string; officerNames: string[]; sortFilter: SortState };
};

/** What the page opens with: the first page, no filter, no sort. */
export const FIRST_VARIABLES: FirstView = {
  skip: 0,
  take: FIRST_TAKE,
  filter: { dateFilter: { start: null, end: null }, freeTextSearch: '', officerNames: [], sortFilter: NO_SORT },
};

// The held recordings subscription's last answer, until a page has asked for it.
let latest: Result | undefined;
let asked = false;
let answered = () => {};
const firstAnswer = new Promise<void>((done) => {
  answered = done;
});

export function holdFirstData(socket: HoldingClient): void {
  const recordings = { operationName: 'getCadRecordings', query: operationText(cad, 'getCadRecordings'), variables: FIRST_VARIABLES };
  socket.hold(recordings, (v) => {
    latest = v ?? latest;
    answered();
  });
  socket.hold({ operationName: 'getSyncStatus', query: operationText(cad, 'getSyncStatus'), variables: {} });
}

/**
 * What the start script's recordings subscription has answered so far, once,
 * for the first page that opens with its variables: the rows show with that
 * page's first render instead of after placeholders and the takeover.
 */
export function firstAnswerFor(variables: unknown): GetCadRecordingsSubscription | undefined {
  if (asked) return undefined;
  asked = true;
  if (latest?.data == null || JSON.stringify(variables) !== JSON.stringify(FIRST_VARIABLES)) return undefined;
  return latest.data as GetCadRecordingsSubscription;
}

/** Settles on the held recordings subscription's first answer (or its end), or after `ms`. */
export function firstAnswerWithin(ms: number): Promise<void> {
  return Promise.race([firstAnswer, new Promise<void>((done) => setTimeout(done, ms))]);
}
