// Header clicks: the first click on a column sorts ascending, the next ones
// alternate, another column starts again at ascending. The direction sent is
// the one the indicator shows after the click, so the rows match the arrow.

export type SortDirection = 'ascending' | 'descending';

export interface SortState {
  columnId: string | null;
  direction: SortDirection | null;
}

export const NO_SORT: SortState = { columnId: null, direction: null };

export function sortAfterClick(s: SortState, columnId: string): SortState {
  if (s.columnId === columnId && s.direction !== null) {
    return { columnId, direction: s.direction === 'ascending' ? 'descending' : 'ascending' };
  }
  return { columnId, direction: 'ascending' };
}
