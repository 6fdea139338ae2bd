// Keyboard moves in the app's virtualised lists (the page menu, the XML
// tree), which keep the focus on the list and mark an active line.

/** The line a moving key goes to, or null for a key that moves nothing. */
export function lineAfterKey(key: string, active: number, count: number, pageSize: number): number | null {
  const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
  switch (key) {
    case 'ArrowDown':
      return clamp(active + 1);
    case 'ArrowUp':
      return clamp(active - 1);
    case 'PageDown':
      return clamp(active + pageSize);
    case 'PageUp':
      return clamp(active - pageSize);
    case 'Home':
      return 0;
    case 'End':
      return clamp(count - 1);
    default:
      return null;
  }
}

/** Scrolls the list just enough to show the line. */
export function scrollLineIntoView(list: HTMLElement | null, line: number, lineHeight: number, viewHeight: number): void {
  if (!list) return;
  const y = line * lineHeight;
  if (y < list.scrollTop) list.scrollTop = y;
  else if (y + lineHeight > list.scrollTop + viewHeight) list.scrollTop = y + lineHeight - viewHeight;
}
