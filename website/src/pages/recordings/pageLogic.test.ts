// Sorting, the status line, the sync toast, the selection and the row links.
import { describe, expect, it } from 'vitest';
import type { CadEvent } from '../../graphql/generated/schema';
import { exportLinkOf, recordingLinkOf } from './rowLinks';
import { afterHeaderClick, headerState, toggled, type Selection } from './selection';
import { NO_SORT, sortAfterClick } from './sorting';
import { statusKind, syncToast, type StatusInputs } from './syncState';

describe('sorting', () => {
  it('first click ascending, then alternating; another column starts again', () => {
    let s = sortAfterClick(NO_SORT, 'officer');
    expect(s).toEqual({ columnId: 'officer', direction: 'ascending' });
    s = sortAfterClick(s, 'officer');
    expect(s.direction).toBe('descending');
    s = sortAfterClick(s, 'officer');
    expect(s.direction).toBe('ascending');
    s = sortAfterClick(sortAfterClick(s, 'officer'), 'category');
    expect(s).toEqual({ columnId: 'category', direction: 'ascending' });
  });
});

describe('status line', () => {
  const base: StatusInputs = { recordingsStarted: true, statusStarted: true, statusFailed: false, status: 'INIT', hasSync: false };
  it.each([
    [{ recordingsStarted: false }, 'waiting'],
    [{ statusStarted: false, statusFailed: true }, 'waiting'],
    [{ statusFailed: true, status: 'FAIL' }, 'connectionError'],
    [{ status: 'FAIL', hasSync: true }, 'failed'],
    [{ status: 'PROCESSING', hasSync: true }, 'processing'],
    [{ status: 'SUCCESS', hasSync: true }, 'read'],
    [{ status: 'INIT', hasSync: true }, 'read'],
    [{ status: 'SUCCESS' }, 'awaiting'],
    [{}, 'awaiting'],
  ] as const)('%j → %s', (over, want) => {
    expect(statusKind({ ...base, ...over })).toBe(want);
  });
});

describe('sync toast', () => {
  it.each([
    [true, undefined, 'triggerSync.success', 'info'],
    [undefined, 'SYNC_ALREADY_RUNNING', 'triggerSync.alreadyRunning', 'error'],
    [undefined, 'RATE_LIMIT_REACHED', 'triggerSync.rateLimitReached', 'warning'],
    [undefined, 'NOT_RUNNING', 'triggerSync.fail', 'error'],
    [undefined, 'NO_FILES_TO_SYNC', 'triggerSync.fail', 'error'], // Sync now is offered for CSV only
    [false, undefined, 'triggerSync.fail', 'error'],
    [undefined, undefined, 'triggerSync.fail', 'error'], // a network error, an HTTP 429 among them
  ])('success %s code %s → %s', (success, code, key, intent) => {
    expect(syncToast(success, code)).toEqual({ key, intent });
  });
});

const row = (id: string, over: Partial<CadEvent> = {}): CadEvent => ({
  identifier: id,
  eventId: 1,
  dispatchTime: '2026-01-27T12:00:00.000Z',
  clearanceTime: '2026-01-27T13:00:00.000Z',
  category: 'Theft',
  categorizedAt: null,
  officer: 'Officer A',
  eventStartTime: '2026-01-27T12:36:11.042Z',
  eventEndTime: '2026-01-27T12:50:00.000Z',
  dispatchId: 'D-1',
  metaData: '{}',
  cameraId: 'cam-1',
  caseNumber: null,
  ...over,
});

describe('row links', () => {
  it('use the event times when there are some', () => {
    expect(recordingLinkOf(row('a'))).toBe('quemstav://open?mode=recording&cameraId=cam-1&timestamp=2026-01-27-123611-0420000Z');
    expect(exportLinkOf(row('a'))).toBe(
      'quemstav://open?mode=export&cameraId=cam-1&exportStart=2026-01-27-123611-0420000Z' +
        '&exportStop=2026-01-27-125000-0000000Z&exportNotes=Export%20Notes.',
    );
  });

  it('fall back to the dispatch and clearance times', () => {
    const r = row('a', { eventStartTime: null, eventEndTime: null });
    expect(recordingLinkOf(r)).toContain('timestamp=2026-01-27-120000-0000000Z');
    expect(exportLinkOf(r)).toContain('exportStart=2026-01-27-120000-0000000Z&exportStop=2026-01-27-130000-0000000Z');
  });
});

describe('selection', () => {
  const page1 = [row('a'), row('b'), row('c')];
  const page2 = [row('d'), row('e')];

  it('survives paging: rows of two pages stay selected', () => {
    let s: Selection = new Map();
    s = toggled(toggled(s, page1[0]!), page1[2]!);
    s = toggled(s, page2[1]!);
    expect([...s.keys()]).toEqual(['a', 'c', 'e']);
    expect(headerState(s, page1)).toBe('some');
    expect(headerState(s, page2)).toBe('some');
    expect(toggled(s, page1[0]!).has('a')).toBe(false);
  });

  it('the header check box fills the page, then empties only the page', () => {
    let s: Selection = new Map([['e', page2[1]!]]);
    s = afterHeaderClick(s, page1);
    expect([...s.keys()].sort()).toEqual(['a', 'b', 'c', 'e']);
    expect(headerState(s, page1)).toBe('all');
    s = afterHeaderClick(s, page1);
    expect([...s.keys()]).toEqual(['e']);
    expect(headerState(s, [])).toBe('none');
  });
});
