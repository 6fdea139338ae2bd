/** The header names that begin with the typed text (trimmed), ignoring letter case. */
export function narrowHeaders(headers: readonly string[], typed: string): string[] {
  const t = typed.trim().toLowerCase();
  return headers.filter((h) => h.toLowerCase().startsWith(t));
}
