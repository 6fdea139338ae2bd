// The XML template's elements as a tree for the mapping pickers.
import type { XmlElement } from '../../graphql/generated/schema';

export interface TreeNode {
  element: XmlElement;
  children: TreeNode[];
}

/**
 * Roots are the elements without a parent; every other element goes under
 * the element whose id is its parentId, in list order. An element whose
 * parent is not listed is left out with everything below it (a loop of
 * parents has no root and is left out too).
 */
export function buildTree(elements: readonly XmlElement[]): TreeNode[] {
  const byParent = new Map<string, XmlElement[]>();
  for (const e of elements) {
    if (e.parentId === null) continue;
    const list = byParent.get(e.parentId);
    if (list) list.push(e);
    else byParent.set(e.parentId, [e]);
  }
  const seen = new Set<string>();
  const grow = (e: XmlElement): TreeNode => {
    seen.add(e.id);
    const children: TreeNode[] = [];
    for (const c of byParent.get(e.id) ?? []) if (!seen.has(c.id)) children.push(grow(c));
    return { element: e, children };
  };
  const roots: TreeNode[] = [];
  for (const e of elements) if (e.parentId === null && !seen.has(e.id)) roots.push(grow(e));
  return roots;
}

/** One shown line of the tree: a node at its depth (0 for a root). */
export interface TreeRow {
  node: TreeNode;
  depth: number;
}

/**
 * The whole tree in tree order (pre-order), built once per template so that
 * showing and searching are flat passes: each line's parent and the end of
 * its subtree (exclusive) by index, and its path in lower case.
 */
export interface FlatTree {
  rows: TreeRow[];
  parent: Int32Array;
  end: Int32Array;
  lowerPaths: string[];
}

export function flattenTree(roots: readonly TreeNode[]): FlatTree {
  const rows: TreeRow[] = [];
  const parents: number[] = [];
  // Iterative, so a deep template does not deepen the call stack.
  const stack: Array<{ node: TreeNode; depth: number; parent: number }> = [];
  for (let i = roots.length - 1; i >= 0; i--) stack.push({ node: roots[i]!, depth: 0, parent: -1 });
  while (stack.length > 0) {
    const { node, depth, parent } = stack.pop()!;
    const index = rows.length;
    rows.push({ node, depth });
    parents.push(parent);
    for (let i = node.children.length - 1; i >= 0; i--) stack.push({ node: node.children[i]!, depth: depth + 1, parent: index });
  }
  const n = rows.length;
  const parent = Int32Array.from(parents);
  // A subtree ends where its last descendant's line ends.
  const end = new Int32Array(n);
  for (let i = n - 1; i >= 0; i--) {
    if (end[i] === 0) end[i] = i + 1;
    const p = parent[i]!;
    if (p >= 0 && end[p]! < end[i]!) end[p] = end[i]!;
  }
  return { rows, parent, end, lowerPaths: rows.map((r) => r.node.element.path.toLowerCase()) };
}

/** The lines of the tree without search text: every root and the children of each shown node whose id is open. */
export function openLines(flat: FlatTree, isOpen: (id: string) => boolean): Int32Array {
  const { rows, end } = flat;
  const out = new Int32Array(rows.length);
  let n = 0;
  for (let i = 0; i < rows.length; ) {
    const node = rows[i]!.node;
    out[n++] = i;
    i = node.children.length > 0 && !isOpen(node.element.id) ? end[i]! : i + 1;
  }
  return out.subarray(0, n);
}

/** A search's text (lower case) and the lines, in tree order, whose path holds it. */
export interface TreeSearch {
  text: string;
  matches: Int32Array;
}

/**
 * The lines whose path holds the text, ignoring letter case. A text holding
 * the previous search's text can only match among that search's matches,
 * so typing on looks only there.
 */
export function searchTree(flat: FlatTree, text: string, previous: TreeSearch | null = null): TreeSearch {
  const { lowerPaths } = flat;
  const t = text.toLowerCase();
  const among = previous && t.includes(previous.text) ? previous.matches : null;
  const out = new Int32Array(among ? among.length : lowerPaths.length);
  let n = 0;
  if (among) {
    for (const i of among) if (lowerPaths[i]!.includes(t)) out[n++] = i;
  } else {
    for (let i = 0; i < lowerPaths.length; i++) if (lowerPaths[i]!.includes(t)) out[n++] = i;
  }
  return { text: t, matches: out.subarray(0, n) };
}

/** The lines a search shows: its matches with all their ancestors, in tree order. */
export function searchLines(flat: FlatTree, search: TreeSearch): Int32Array {
  const { parent } = flat;
  const keep = new Uint8Array(parent.length);
  let count = 0;
  for (const i of search.matches) {
    // Ancestors come first in tree order; stop at one already kept.
    for (let p = i; p >= 0 && keep[p] === 0; p = parent[p]!) {
      keep[p] = 1;
      count++;
    }
  }
  const out = new Int32Array(count);
  for (let i = 0, k = 0; k < count; i++) if (keep[i] === 1) out[k++] = i;
  return out;
}

/**
 * The lines shown. Without search text: every root and the children of each
 * shown node whose id is open. With it: the nodes whose path holds the text
 * (ignoring letter case) with all their ancestors, every kept branch open.
 */
export function shownRows(flat: FlatTree, text: string, isOpen: (id: string) => boolean): TreeRow[] {
  const lines = text === '' ? openLines(flat, isOpen) : searchLines(flat, searchTree(flat, text));
  return Array.from(lines, (i) => flat.rows[i]!);
}

/** Ids of every node that has children. */
export function branchIds(roots: readonly TreeNode[]): string[] {
  const out: string[] = [];
  const walk = (n: TreeNode) => {
    if (n.children.length === 0) return;
    out.push(n.element.id);
    n.children.forEach(walk);
  };
  roots.forEach(walk);
  return out;
}

/** The branches open at first: the first element's whole branch. */
export function initiallyOpen(roots: readonly TreeNode[]): string[] {
  const first = roots[0];
  return first ? branchIds([first]) : [];
}

/** Ids of the leaves of the whole tree: only they can be chosen. */
export function leafIds(roots: readonly TreeNode[]): Set<string> {
  const out = new Set<string>();
  const walk = (n: TreeNode) => {
    if (n.children.length === 0) out.add(n.element.id);
    n.children.forEach(walk);
  };
  roots.forEach(walk);
  return out;
}

/** What a picker shows for a mapping: the text after its last ">". */
export function lastElementName(path: string): string {
  const i = path.lastIndexOf('>');
  return i < 0 ? path : path.slice(i + 1);
}

/** What the six pickers share of one template: its tree, flattened, and its leaves. */
export interface TemplateTree {
  roots: TreeNode[];
  flat: FlatTree;
  leaves: ReadonlySet<string>;
}

export function templateTree(elements: readonly XmlElement[]): TemplateTree {
  const roots = buildTree(elements);
  return { roots, flat: flattenTree(roots), leaves: leafIds(roots) };
}
