// Date and time patterns that the embedding client stores in the Windows
// custom format ("dd.MM.yyyy HH:mm", "h:mm tt") are translated to date-fns
// tokens here. Letters that are no Windows specifier are literal text, as in
// Windows, so they are quoted for date-fns.

// Windows specifier (letter and run length) -> date-fns token. A run longer
// than the table knows takes the longest entry.
const SPECIFIERS: Record<string, readonly string[]> = {
  d: ['d', 'dd', 'EEE', 'EEEE'],
  M: ['M', 'MM', 'MMM', 'MMMM'],
  y: ['yy', 'yy', 'yyy', 'yyyy', 'yyyyy'],
  h: ['h', 'hh'],
  H: ['H', 'HH'],
  m: ['m', 'mm'],
  s: ['s', 'ss'],
  f: ['S', 'SS', 'SSS', 'SSSS', 'SSSSS', 'SSSSSS', 'SSSSSSS'],
  F: ['S', 'SS', 'SSS', 'SSSS', 'SSSSS', 'SSSSSS', 'SSSSSSS'],
  t: ['aaaaa', 'a'],
  g: ['G', 'G'],
  z: ['x', 'x', 'xxx'],
  K: ['xxx'],
};

// Letters (and the quote itself) are tokens in date-fns and get quoted;
// every other character passes as it is.
function quote(literal: string): string {
  return literal.replace(/[A-Za-z']+/g, (run) => (run === "'" ? "''" : `'${run.replace(/'/g, "''")}'`));
}

/** The date-fns pattern for a Windows custom pattern, or null when it cannot be read. */
export function translateWindowsPattern(pattern: string): string | null {
  let out = '';
  let literal = '';
  let specifiers = 0;
  const flush = () => {
    out += quote(literal);
    literal = '';
  };
  for (let i = 0; i < pattern.length; ) {
    const c = pattern.charAt(i);
    if (c === '"' || c === "'") {
      const end = pattern.indexOf(c, i + 1);
      if (end < 0) return null;
      literal += pattern.slice(i + 1, end);
      i = end + 1;
      continue;
    }
    if (c === '\\') {
      if (i + 1 >= pattern.length) return null;
      literal += pattern.charAt(i + 1);
      i += 2;
      continue;
    }
    if (c === '%') {
      // "%d" is the one-letter form of a specifier; the sign itself prints nothing.
      i += 1;
      continue;
    }
    const forms = SPECIFIERS[c];
    if (forms) {
      let run = 1;
      while (pattern.charAt(i + run) === c) run += 1;
      flush();
      out += forms[Math.min(run, forms.length) - 1];
      specifiers += 1;
      i += run;
      continue;
    }
    literal += c;
    i += 1;
  }
  flush();
  return specifiers > 0 ? out : null;
}
