// What the snapshots page makes of its answers, apart from React.
import type { SetSnapshotsEnabledError, SetSnapshotsLocationError } from '../../graphql/generated/schema';

/** Keys of the `snapshots` texts that the outcomes show. */
export type SnapshotsText =
  | 'setPathGenericError'
  | 'setPathNotExistError'
  | 'setPathNotFolderError'
  | 'setPathSuccess'
  | 'setEnableGenericError';

export type ApplyOutcome =
  | { kind: 'pageError'; text: SnapshotsText }
  | { kind: 'fieldError'; text: SnapshotsText }
  | { kind: 'applied'; path: string; text: SnapshotsText };

export interface LocationAnswer {
  path?: string | null;
  error?: SetSnapshotsLocationError | null;
}

/** The first rule that applies wins; `failed` is any error of the request. */
export function applyOutcome(answer: LocationAnswer | null | undefined, failed: boolean): ApplyOutcome {
  if (!answer || failed) return { kind: 'pageError', text: 'setPathGenericError' };
  if (answer.error === 'NOT_EXIST') return { kind: 'fieldError', text: 'setPathNotExistError' };
  if (answer.error === 'NOT_FOLDER') return { kind: 'fieldError', text: 'setPathNotFolderError' };
  if (typeof answer.path !== 'string') return { kind: 'pageError', text: 'setPathGenericError' };
  return { kind: 'applied', path: answer.path, text: 'setPathSuccess' };
}

export interface SwitchState {
  enabled: boolean;
  busy: boolean;
  typed: string;
  applied: string;
}

export function canApply({ typed, busy }: Pick<SwitchState, 'typed' | 'busy'>): boolean {
  return typed !== '' && !busy;
}

/**
 * Off can always be reached; on only for the folder the service confirmed,
 * so the export never starts on a folder the user has not applied.
 */
export function canToggle({ enabled, busy, typed, applied }: SwitchState): boolean {
  if (busy) return false;
  if (enabled) return true;
  return applied !== '' && typed === applied;
}

export interface EnabledAnswer {
  isEnabled?: boolean | null;
  error?: SetSnapshotsEnabledError | null;
}

export type ToggleOutcome = { kind: 'pageError'; text: SnapshotsText } | { kind: 'switched'; enabled: boolean };

export function toggleOutcome(answer: EnabledAnswer | null | undefined, failed: boolean): ToggleOutcome {
  if (!answer || failed || answer.error != null || typeof answer.isEnabled !== 'boolean')
    return { kind: 'pageError', text: 'setEnableGenericError' };
  return { kind: 'switched', enabled: answer.isEnabled };
}
