import { describe, expect, it } from 'vitest';
import type { XmlElement } from '../../graphql/generated/schema';
import {
  buildTree,
  flattenTree,
  initiallyOpen,
  lastElementName,
  leafIds,
  searchLines,
  searchTree,
  shownRows,
  type TreeNode,
} from './xmlTree';

const el = (id: string, parentId: string | null, path: string): XmlElement => ({
  id,
  name: lastElementName(path),
  parentId,
  path,
});

// What the service answers for <Root><Incident><Officer/><Time/></Incident><Note/></Root><Other><X/></Other>.
const ELEMENTS = [
  el('Root-1', null, '>Root'),
  el('Incident-2', 'Root-1', 'Root>Incident'),
  el('Officer-3', 'Incident-2', 'Root>Incident>Officer'),
  el('Time-4', 'Incident-2', 'Root>Incident>Time'),
  el('Note-5', 'Root-1', 'Root>Note'),
  el('Other-6', null, '>Other'),
  el('X-7', 'Other-6', 'Other>X'),
];

function shape(nodes: TreeNode[]): unknown[] {
  return nodes.map((n) => (n.children.length ? { [n.element.name]: shape(n.children) } : n.element.name));
}

describe('XML template tree', () => {
  it('puts every element under its parent in list order, roots for no parent', () => {
    expect(shape(buildTree(ELEMENTS))).toEqual([{ Root: [{ Incident: ['Officer', 'Time'] }, 'Note'] }, { Other: ['X'] }]);
  });

  it('leaves out elements whose parent is not listed, with all below them, and parent loops', () => {
    const tree = buildTree([
      ...ELEMENTS,
      el('Lost-8', 'Gone-99', 'Gone>Lost'),
      el('Below-9', 'Lost-8', 'Gone>Lost>Below'),
      el('A-10', 'B-11', 'B>A'),
      el('B-11', 'A-10', 'A>B'),
      el('Self-12', 'Self-12', 'Self'),
    ]);
    expect(shape(tree)).toEqual([{ Root: [{ Incident: ['Officer', 'Time'] }, 'Note'] }, { Other: ['X'] }]);
  });

  it('an element listed before its parent still goes under it', () => {
    const tree = buildTree([el('Leaf-2', 'Top-1', 'Top>Leaf'), el('Top-1', null, '>Top')]);
    expect(shape(tree)).toEqual([{ Top: ['Leaf'] }]);
  });

  it('only leaves can be chosen: Root > Incident > Officer offers Officer alone', () => {
    const tree = buildTree([
      el('Root-1', null, '>Root'),
      el('Incident-2', 'Root-1', 'Root>Incident'),
      el('Officer-3', 'Incident-2', 'Root>Incident>Officer'),
    ]);
    expect([...leafIds(tree)]).toEqual(['Officer-3']);
    expect(initiallyOpen(tree)).toEqual(['Root-1', 'Incident-2']);
  });

  it('opens the first element\'s branch only', () => {
    expect(initiallyOpen(buildTree(ELEMENTS))).toEqual(['Root-1', 'Incident-2']);
    expect(initiallyOpen([])).toEqual([]);
  });

  it('search keeps matches by path, ignoring case, with their ancestors, in tree order', () => {
    const flat = flattenTree(buildTree(ELEMENTS));
    const search = (text: string) => shownRows(flat, text, () => false).map((r) => `${r.depth}:${r.node.element.name}`);
    expect(search('oFFi')).toEqual(['0:Root', '1:Incident', '2:Officer']);
    // A path match on a branch keeps the branch even when no child matches.
    expect(search('>root')).toEqual(['0:Root']);
    expect(search('other')).toEqual(['0:Other', '1:X']);
    expect(search('incident>t')).toEqual(['0:Root', '1:Incident', '2:Time']);
    expect(search('nothing')).toEqual([]);
  });

  it('shows the last element name of a mapping', () => {
    expect(lastElementName('Root>Incident>Officer')).toBe('Officer');
    expect(lastElementName('>Root')).toBe('Root');
    expect(lastElementName('plain')).toBe('plain');
    expect(lastElementName('')).toBe('');
  });
});

describe('the shown lines of the tree', () => {
  const tree = buildTree(ELEMENTS);
  const flat = flattenTree(tree);
  const names = (open: string[]) =>
    shownRows(flat, '', (id) => open.includes(id)).map((r) => `${'  '.repeat(r.depth)}${r.node.element.name}`);

  it('lists the roots and the children of open nodes only, in tree order', () => {
    expect(names([])).toEqual(['Root', 'Other']);
    expect(names(initiallyOpen(tree))).toEqual(['Root', '  Incident', '    Officer', '    Time', '  Note', 'Other']);
    // A closed parent hides an open child.
    expect(names(['Incident-2', 'Other-6'])).toEqual(['Root', 'Other', '  X']);
    expect(names(['Root-1', 'Incident-2', 'Other-6'])).toEqual(
      flat.rows.map((r) => `${'  '.repeat(r.depth)}${r.node.element.name}`),
    );
  });

  it('flattens a very deep template without recursion', () => {
    const nodes: TreeNode[] = Array.from({ length: 20_000 }, (_, i) => ({
      element: el(`n-${i}`, i === 0 ? null : `n-${i - 1}`, `p${i}`),
      children: [],
    }));
    for (let i = 1; i < nodes.length; i++) nodes[i - 1]!.children.push(nodes[i]!);
    const deep = flattenTree([nodes[0]!]);
    expect(deep.rows).toHaveLength(20_000);
    expect(deep.rows.at(-1)!.depth).toBe(19_999);
    expect(deep.end[0]).toBe(20_000);
    expect(shownRows(deep, 'p19999', () => false)).toHaveLength(20_000);
    expect(shownRows(deep, '', () => false)).toHaveLength(1);
  });

  it('typing on searches among the last matches and finds what a fresh search finds, in any order of texts', () => {
    const paths = (lines: Int32Array) => Array.from(lines, (i) => flat.rows[i]!.node.element.path);
    // Each text after the one before it: typing on, deleting, replacing, case changes.
    const texts = ['', 'i', 'in', 'inc', 'INCIDENT>', 'incident>o', 'incident>', 'o', 'ot', 'oth', 'x', 'r', 'ro', 'note', 'zz', 'zzz', 'e'];
    let previous: ReturnType<typeof searchTree> | null = null;
    for (const text of texts) {
      const typed = searchTree(flat, text, previous);
      const fresh = searchTree(flat, text);
      expect([text, paths(typed.matches)]).toEqual([text, paths(fresh.matches)]);
      if (text !== '') expect(paths(searchLines(flat, typed))).toEqual(shownRows(flat, text, () => false).map((r) => r.node.element.path));
      previous = typed;
    }
    expect(paths(searchTree(flat, 'incident>o').matches)).toEqual(['Root>Incident>Officer']);
    expect(paths(searchLines(flat, searchTree(flat, 'incident>o')))).toEqual(['>Root', 'Root>Incident', 'Root>Incident>Officer']);
  });
});
