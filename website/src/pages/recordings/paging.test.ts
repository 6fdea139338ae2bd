import { describe, expect, it } from 'vitest';
import {
  hasNextPage,
  nextSkip,
  pageCount,
  pageIndex,
  previousSkip,
  shownRange,
  skipAfterTotal,
  visibleWindow,
} from './paging';

describe('footer figures', () => {
  it.each([
    // skip, take, total, from, to, pages
    [0, 25, 60, 1, 25, 3],
    [25, 25, 60, 26, 50, 3],
    [50, 25, 60, 51, 60, 3],
    [0, 25, 0, 0, 0, 1],
    [0, 25, 25, 1, 25, 1],
    [0, 100, 1, 1, 1, 1],
    [999_975, 25, 1_000_000, 999_976, 1_000_000, 40_000],
  ])('skip %i take %i of %i: Showing %i-%i, %i pages', (skip, take, total, from, to, pages) => {
    expect(shownRange(skip, take, total)).toEqual({ from, to });
    expect(pageCount(total, take)).toBe(pages);
  });
});

describe('next and previous', () => {
  it.each([
    // skip, take, total, moves on
    [0, 25, 60, true],
    [25, 25, 60, true],
    [50, 25, 60, false],
    // page 2 of 50 rows: 25 + 25 does not exceed 50, yet page 3 would be empty
    [25, 25, 50, false],
    [0, 25, 25, false],
    [0, 25, 26, true],
    [0, 25, 0, false],
  ])('skip %i take %i total %i: next %s', (skip, take, total, moves) => {
    expect(hasNextPage(skip, take, total)).toBe(moves);
    expect(nextSkip(skip, take, total)).toBe(moves ? skip + take : skip);
  });

  it('previous does nothing on the first page and keeps skip a multiple of take', () => {
    expect(previousSkip(0, 25)).toBe(0);
    expect(previousSkip(50, 25)).toBe(25);
    expect(previousSkip(100, 50)).toBe(50);
    expect(pageIndex(50, 25)).toBe(2);
  });
});

describe('a shrinking total', () => {
  it.each([
    // skip, take, total, skip after
    [50, 25, 60, 50], // still inside
    [50, 25, 50, 25], // the page is gone: last page
    [75, 25, 30, 25],
    [500, 25, 10, 0],
    [50, 25, 0, 0], // nothing left: the one page there is
    [0, 25, 0, 0],
  ])('skip %i take %i with total %i → %i', (skip, take, total, want) => {
    expect(skipAfterTotal(skip, take, total)).toBe(want);
  });
});

describe('the page menu window', () => {
  it('renders a few rows around the view of 40,000 pages, not all of them', () => {
    const w = visibleWindow(36 * 20_000, 320, 36, 40_000);
    expect(w.first).toBeLessThanOrEqual(20_000);
    expect(w.last).toBeGreaterThanOrEqual(20_000 + Math.floor(320 / 36));
    expect(w.last - w.first + 1).toBeLessThan(30);
  });

  it('stays inside the list at both ends', () => {
    expect(visibleWindow(0, 320, 36, 3)).toEqual({ first: 0, last: 2 });
    expect(visibleWindow(36 * 39_999, 320, 36, 40_000).last).toBe(39_999);
    expect(visibleWindow(0, 320, 36, 0)).toEqual({ first: 0, last: -1 });
  });
});
