// Subscriptions sent before anyone listens: the start script sends a page's
// first ones while the page's code loads, and the page's own subscription of
// the same operation and variables takes one over, with what it has got so
// far, instead of sending another.
import type { Client, ExecutionResult, Sink, SubscribePayload } from 'graphql-ws';

export type Result = ExecutionResult<Record<string, unknown>, unknown>;
type Got = { next: Result } | { error: unknown } | { complete: true };

interface Held {
  key: string;
  got: Got[];
  sink: Sink<Result> | null;
  dispose: () => void;
  timer?: ReturnType<typeof setTimeout>;
}

/** A socket whose subscriptions first look among the held ones. */
export interface HoldingClient extends Client {
  /**
   * Sends a subscription that the first subscribe() of the same operation
   * and variables takes over; `onAnswer` sees each of its answers, and
   * undefined when it fails or ends.
   */
  hold(payload: SubscribePayload, onAnswer?: (value: Result | undefined) => void): void;
}

// One not taken over by then (the page asked for other variables, or failed
// to load) is ended, so that the service does not run it for nobody.
const UNCLAIMED_MS = 30_000;

// Variables as a text independent of their keys' order.
function keyOf(p: SubscribePayload): string {
  const sorted = (_: string, v: unknown) =>
    v && typeof v === 'object' && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
      : v;
  return `${p.operationName ?? ''} ${JSON.stringify(p.variables ?? {}, sorted)}`;
}

function pass(sink: Sink<Result>, got: Got): void {
  if ('next' in got) sink.next(got.next);
  else if ('error' in got) sink.error(got.error);
  else sink.complete();
}

export function holdingClient(client: Client, unclaimedMs = UNCLAIMED_MS): HoldingClient {
  const held: Held[] = [];
  const drop = (h: Held) => {
    const i = held.indexOf(h);
    if (i >= 0) held.splice(i, 1);
  };
  return {
    ...client,
    hold(payload, onAnswer) {
      const h: Held = { key: keyOf(payload), got: [], sink: null, dispose: () => {} };
      const deliver = (got: Got) => (h.sink ? pass(h.sink, got) : h.got.push(got));
      h.timer = setTimeout(() => {
        drop(h);
        h.dispose();
      }, unclaimedMs);
      held.push(h);
      h.dispose = client.subscribe(payload, {
        next: (v) => {
          onAnswer?.(v);
          deliver({ next: v });
        },
        error: (e) => {
          onAnswer?.(undefined);
          deliver({ error: e });
        },
        complete: () => {
          onAnswer?.(undefined);
          deliver({ complete: true });
        },
      });
    },
    subscribe(payload, sink) {
      const key = keyOf(payload);
      const h = held.find((x) => x.key === key);
      if (!h) return client.subscribe(payload, sink);
      drop(h);
      clearTimeout(h.timer);
      h.sink = sink as Sink<Result>;
      for (const got of h.got.splice(0)) pass(h.sink, got);
      return () => h.dispose();
    },
  };
}
