// Test stand-ins for the browser's fetch and WebSocket, as the GraphQL clients use them.
export interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: { operationName: string; variables: unknown; query: string };
}

export function fakeFetch(answer: { status: number; body: unknown }) {
  const sent: Sent[] = [];
  const fetch = async (url: RequestInfo | URL, init?: RequestInit) => {
    sent.push({
      url: String(url),
      method: init?.method ?? 'GET',
      headers: Object.fromEntries(new Headers(init?.headers)),
      body: JSON.parse(String(init?.body)) as Sent['body'],
    });
    return new Response(JSON.stringify(answer.body), {
      status: answer.status,
      headers: { 'content-type': 'application/json' },
    });
  };
  return { sent, fetch: fetch as typeof globalThis.fetch };
}

// Enough of a browser WebSocket for graphql-ws: records what the client sends.
export class FakeSocket {
  static opened: FakeSocket[] = [];
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  readyState = 0;
  sent: Array<Record<string, unknown>> = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocol: string,
  ) {
    FakeSocket.opened.push(this);
    queueMicrotask(() => {
      this.readyState = 1;
      this.onopen?.();
    });
  }
  send(data: string) {
    const m = JSON.parse(data) as Record<string, unknown>;
    this.sent.push(m);
    if (m.type === 'connection_init') this.onmessage?.({ data: JSON.stringify({ type: 'connection_ack' }) });
    if (m.type === 'subscribe') {
      this.onmessage?.({ data: JSON.stringify({ type: 'next', id: m.id, payload: { data: { syncStatus: 'SUCCESS' } } }) });
    }
  }
  close() {
    this.readyState = 3;
  }
}
