/**
 * The text of the operation `name` in a GraphQL document's source: from its
 * keyword at the start of a line to the brace that closes its selection
 * (the documents use no fragments, so an operation stands alone).
 */
export function operationText(source: string, name: string): string {
  const head = new RegExp(`^(?:query|mutation|subscription)\\s+${name}\\b`, 'm').exec(source);
  if (!head) throw new Error(`no operation ${name}`);
  let depth = 0;
  for (let i = head.index; i < source.length; i++) {
    const c = source[i];
    if (c === '#') {
      const eol = source.indexOf('\n', i);
      i = eol < 0 ? source.length : eol;
    } else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return source.slice(head.index, i + 1);
  }
  throw new Error(`operation ${name} is not closed`);
}
