// The selected rows by identifier; kept across pages, filters and sorts.
import type { CadEvent } from '../../graphql/generated/schema';

export type Selection = ReadonlyMap<string, CadEvent>;

export function toggled(sel: Selection, row: CadEvent): Selection {
  const next = new Map(sel);
  if (next.has(row.identifier)) next.delete(row.identifier);
  else next.set(row.identifier, row);
  return next;
}

export type HeaderState = 'none' | 'some' | 'all';

export function headerState(sel: Selection, page: readonly CadEvent[]): HeaderState {
  const n = page.filter((r) => sel.has(r.identifier)).length;
  if (n === 0 || page.length === 0) return 'none';
  return n === page.length ? 'all' : 'some';
}

/** The header check box: selects the page's unselected rows, or, when all are selected, removes them all. */
export function afterHeaderClick(sel: Selection, page: readonly CadEvent[]): Selection {
  const next = new Map(sel);
  if (headerState(sel, page) === 'all') for (const r of page) next.delete(r.identifier);
  else for (const r of page) if (!next.has(r.identifier)) next.set(r.identifier, r);
  return next;
}
