// What the status line and the sync button's toast show, from the two
// subscriptions and the sync request's outcome.
import type { ToastIntent } from '../../Toaster';
import type { SyncStatusResponse, TriggerSyncError } from '../../graphql/generated/schema';

export type StatusKind = 'waiting' | 'connectionError' | 'failed' | 'processing' | 'read' | 'awaiting';

export interface StatusInputs {
  recordingsStarted: boolean; // the recordings subscription gave a first result (or failed)
  statusStarted: boolean; // likewise the sync-status subscription
  statusFailed: boolean;
  status: SyncStatusResponse;
  hasSync: boolean;
}

/** The first line that applies, in order. */
export function statusKind(s: StatusInputs): StatusKind {
  if (!s.recordingsStarted || !s.statusStarted) return 'waiting';
  if (s.statusFailed) return 'connectionError';
  if (s.status === 'FAIL') return 'failed';
  if (s.status === 'PROCESSING') return 'processing';
  if (s.hasSync) return 'read';
  return 'awaiting';
}

export interface SyncToast {
  key: string; // of cad-recordings
  intent: ToastIntent;
}

/** Only the first error's code counts; a network error has none. */
export function syncToast(success: boolean | undefined, firstErrorCode: unknown): SyncToast {
  if (firstErrorCode === ('SYNC_ALREADY_RUNNING' satisfies TriggerSyncError)) return { key: 'triggerSync.alreadyRunning', intent: 'error' };
  if (firstErrorCode === ('RATE_LIMIT_REACHED' satisfies TriggerSyncError)) return { key: 'triggerSync.rateLimitReached', intent: 'warning' };
  if (firstErrorCode === undefined && success === true) return { key: 'triggerSync.success', intent: 'info' };
  return { key: 'triggerSync.fail', intent: 'error' };
}
