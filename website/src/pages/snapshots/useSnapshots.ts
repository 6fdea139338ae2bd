// The page's state: the folder typed and the one the service confirmed, the
// export switch, and the messages the apply and the switch leave.
import { useMutation, useQuery } from '@apollo/client';
import { useCallback, useEffect, useState } from 'react';
import { GetSnapshotsConfigurationDocument, SetSnapshotsEnabledDocument, SetSnapshotsLocationDocument } from '../../graphql/generated/graphql';
import { applyOutcome, toggleOutcome, type SnapshotsText, type SwitchState } from './rules';

export interface FieldMessage {
  text: SnapshotsText;
  state: 'error' | 'success';
}

export interface Snapshots extends SwitchState {
  pageError: SnapshotsText | null;
  /** The answer to the last apply, shown at the input until it changes. */
  field: FieldMessage | null;
  type: (text: string) => void;
  apply: () => Promise<void>;
  toggle: () => Promise<void>;
}

// Mutations never reject here: a network error comes back as a failure too.
async function settle<T>(run: () => Promise<{ data?: T | null; errors?: readonly unknown[] }>) {
  try {
    const r = await run();
    return { data: r.data ?? undefined, failed: (r.errors?.length ?? 0) > 0 };
  } catch {
    return { data: undefined, failed: true };
  }
}

export function useSnapshots(): Snapshots {
  const [typed, setTyped] = useState('');
  const [applied, setApplied] = useState('');
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(false);
  const [pageError, setPageError] = useState<SnapshotsText | null>(null);
  const [field, setField] = useState<FieldMessage | null>(null);

  const config = useQuery(GetSnapshotsConfigurationDocument, { fetchPolicy: 'network-only' });
  useEffect(() => {
    const c = config.data?.snapshotsConfig;
    if (!c) return;
    setTyped(c.path);
    setApplied(c.path);
    setEnabled(c.isEnabled);
  }, [config.data]);

  const [setLocation] = useMutation(SetSnapshotsLocationDocument, { fetchPolicy: 'no-cache' });
  const [setExport] = useMutation(SetSnapshotsEnabledDocument, { fetchPolicy: 'no-cache' });

  const type = useCallback((text: string) => {
    setTyped(text.trimStart());
    setField(null);
  }, []);

  const apply = useCallback(async () => {
    setBusy(true);
    const r = await settle(() => setLocation({ variables: { path: typed } }));
    setBusy(false);
    const outcome = applyOutcome(r.data?.setSnapshotsLocation, r.failed);
    if (outcome.kind === 'pageError') {
      setPageError(outcome.text);
    } else if (outcome.kind === 'fieldError') {
      setField({ text: outcome.text, state: 'error' });
    } else {
      setPageError(null);
      setField({ text: outcome.text, state: 'success' });
      setApplied(outcome.path);
    }
  }, [setLocation, typed]);

  const toggle = useCallback(async () => {
    setBusy(true);
    const r = await settle(() => setExport({ variables: { isEnabled: !enabled } }));
    setBusy(false);
    const outcome = toggleOutcome(r.data?.setSnapshotsEnabled, r.failed);
    if (outcome.kind === 'pageError') {
      setPageError(outcome.text);
    } else {
      setPageError(null);
      setEnabled(outcome.enabled);
    }
  }, [setExport, enabled]);

  return { typed, applied, enabled, busy, pageError, field, type, apply, toggle };
}
