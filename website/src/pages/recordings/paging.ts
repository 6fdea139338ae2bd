// Paging arithmetic of the recordings footer. `skip` is always a multiple of
// `take`; pages are counted from 0 here and shown from 1.

export const PAGE_SIZES = [25, 50, 100] as const;
export const FIRST_TAKE = 25;

export function pageCount(total: number, take: number): number {
  return Math.max(1, Math.ceil(total / take));
}

export function pageIndex(skip: number, take: number): number {
  return Math.floor(skip / take);
}

/** The "Showing from-to of total" figures. */
export function shownRange(skip: number, take: number, total: number): { from: number; to: number } {
  if (total <= 0) return { from: 0, to: 0 };
  const from = pageIndex(skip, take) * take + 1;
  return { from, to: Math.min(from + take - 1, total) };
}

// Only while rows lie beyond this page: at skip + take == total the next
// page would be empty.
export function hasNextPage(skip: number, take: number, total: number): boolean {
  return skip + take < total;
}

export function nextSkip(skip: number, take: number, total: number): number {
  return hasNextPage(skip, take, total) ? skip + take : skip;
}

export function previousSkip(skip: number, take: number): number {
  return skip >= take ? skip - take : 0;
}

export function skipOfPage(page: number, take: number): number {
  return Math.max(0, page) * take;
}

/** Where the page goes when the total shrank below it: the last page; else it stays. */
export function skipAfterTotal(skip: number, take: number, total: number): number {
  if (skip < total || skip === 0) return skip;
  return skipOfPage(pageCount(total, take) - 1, take);
}

/** The items of a scrolled list of equal rows that are in view, with some either side. */
export function visibleWindow(
  scrollTop: number,
  viewportHeight: number,
  itemHeight: number,
  count: number,
  overscan = 5,
): { first: number; last: number } {
  if (count <= 0) return { first: 0, last: -1 };
  const first = Math.max(0, Math.floor(scrollTop / itemHeight) - overscan);
  const last = Math.min(count - 1, Math.ceil((scrollTop + viewportHeight) / itemHeight) + overscan - 1);
  return { first, last: Math.max(first, last) };
}
