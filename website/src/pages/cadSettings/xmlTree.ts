// The XML template's elements as a tree for the mapping pickers.
import type { XmlElement } from '../../graphql/types';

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

/**
 * The nodes whose path holds the text (ignoring letter case), with all their
 * ancestors; a kept node keeps only kept children. An empty text keeps all.
 */
export function filterTree(roots: readonly TreeNode[], text: string): TreeNode[] {
  const t = text.toLowerCase();
  if (t === '') return [...roots];
  const keep = (n: TreeNode): TreeNode | null => {
    const children = n.children.map(keep).filter((c): c is TreeNode => c !== null);
    if (children.length > 0 || n.element.path.toLowerCase().includes(t)) return { element: n.element, children };
    return null;
  };
  return roots.map(keep).filter((n): n is TreeNode => n !== null);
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
