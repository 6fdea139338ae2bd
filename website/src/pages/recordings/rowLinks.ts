// Deep links of a row: a row without event times falls back to the
// dispatch window.
import { exportLink, recordingLink } from '../../deepLinks';
import type { CadEvent } from '../../graphql/generated/schema';

export type LinkRow = Pick<
  CadEvent,
  'cameraId' | 'eventStartTime' | 'eventEndTime' | 'dispatchTime' | 'clearanceTime'
>;

export function recordingLinkOf(r: LinkRow): string {
  return recordingLink(r.cameraId, r.eventStartTime ?? r.dispatchTime);
}

export function exportLinkOf(r: LinkRow): string {
  return exportLink(r.cameraId, r.eventStartTime ?? r.dispatchTime, r.eventEndTime ?? r.clearanceTime);
}
