// Links into the Stavelin client, which handles the quemstav scheme itself.
// Values are put in as they are: the client reads them unencoded.

export const DEEP_LINK_BASE = 'quemstav://open';

function pad(n: number, width: number): string {
  return String(n).padStart(width, '0');
}

/** A time as the client reads it: 2026-01-27-123611-0420000Z (UTC, seven fraction digits). */
export function deepLinkTime(value: Date | string): string {
  const d = typeof value === 'string' ? new Date(value) : value;
  if (Number.isNaN(d.getTime())) throw new RangeError(`not a time: ${String(value)}`);
  return (
    `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1, 2)}-${pad(d.getUTCDate(), 2)}-` +
    `${pad(d.getUTCHours(), 2)}${pad(d.getUTCMinutes(), 2)}${pad(d.getUTCSeconds(), 2)}-` +
    `${pad(d.getUTCMilliseconds(), 3)}0000Z`
  );
}

export function recordingLink(cameraId: string, timestamp: Date | string): string {
  return `${DEEP_LINK_BASE}?mode=recording&cameraId=${cameraId}&timestamp=${deepLinkTime(timestamp)}`;
}

export function exportLink(cameraId: string, start: Date | string, stop: Date | string): string {
  return (
    `${DEEP_LINK_BASE}?mode=export&cameraId=${cameraId}` +
    `&exportStart=${deepLinkTime(start)}&exportStop=${deepLinkTime(stop)}&exportNotes=Export%20Notes.`
  );
}

export function pluginLink(webPageId: string): string {
  return `${DEEP_LINK_BASE}?mode=plugin&webPageId=${webPageId}`;
}

export const CERTIFICATES_LINK = `${DEEP_LINK_BASE}?mode=configuration&page=Certificates`;

/** Recordings, exports and registered pages open in a window of their own. */
export function openInNewWindow(link: string): void {
  window.open(link, '_blank');
}

/** The certificate configuration replaces the current page. */
export function openInCurrentWindow(link: string): void {
  window.location.assign(link);
}
