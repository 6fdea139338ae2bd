// Starts the GraphQL test server and talks to it: WebSocket classes that
// carry the user token and Origin, counters of what the endpoint runs, and
// waiting for a state instead of a time.
import { spawn } from 'node:child_process';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';
import { until } from '../../../website/browser-tests/until.mjs';

export async function startServer(args = []) {
  const bin = process.env.OLVARIS_GQL_TEST_SERVER;
  if (!bin) throw new Error('OLVARIS_GQL_TEST_SERVER names the test server');
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', (code) => reject(new Error(`test server ended with ${code}`)));
  });
  return {
    port,
    pid: proc.pid,
    url: `wss://localhost:${port}/api/graphql`,
    stop: () => proc.kill(),
  };
}

// A ws class for the clients' webSocketImpl: TLS to the self-signed server
// with the headers the embedding browser would send.
export function socketClass({ token, origin, onMessage } = {}) {
  return class extends WebSocket {
    constructor(url, protocols) {
      const headers = {};
      if (token) headers['user-token'] = token;
      if (origin) headers.Origin = origin;
      super(url, protocols, { rejectUnauthorized: false, headers });
      if (onMessage) this.on('message', (d) => onMessage(JSON.parse(String(d))));
    }
  };
}

// One POST to the endpoint; resolves {status, body}.
export function post(port, body, { token = 'tok-admin', contentType = 'application/json' } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { 'content-type': contentType };
    if (token) headers['user-token'] = token;
    const req = https.request(
      { host: '127.0.0.1', port, path: '/api/graphql', method: 'POST', headers, rejectUnauthorized: false },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, body: text ? JSON.parse(text) : null }));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
}

// streams, hooks, mutationHooks, sockets, operations of the server.
export async function counters(port) {
  const r = await post(port, { query: '{ csvHeaders { headers } }' });
  const out = {};
  for (const kv of r.body.data.csvHeaders.headers[0].split(' ')) {
    const [k, v] = kv.split('=');
    out[k] = Number(v);
  }
  return out;
}

// The tests' one polling helper, with a longer default limit.
export const waitFor = (what, pred, limitMs = 20000) => until(what, pred, limitMs, 25);

// The status of a refused upgrade, or 101.
export function upgradeStatus(url, protocols, headers) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, protocols, { rejectUnauthorized: false, headers });
    ws.on('unexpected-response', (_req, res) => {
      resolve(res.statusCode);
      ws.terminate();
    });
    ws.on('open', () => {
      resolve(101);
      ws.terminate();
    });
    ws.on('error', (e) => (e.message.includes('Unexpected server response') ? null : reject(e)));
  });
}

// Resident memory of a process in KiB.
export function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

// A raw graphql-transport-ws connection: resolves once acknowledged.
export function rawConnection(url, token = 'tok-load') {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, ['graphql-transport-ws'], { rejectUnauthorized: false, headers: { 'user-token': token } });
    const conn = { ws, messages: [], listeners: [] };
    ws.on('message', (d) => {
      const m = JSON.parse(String(d));
      if (m.type === 'connection_ack') return resolve(conn);
      conn.messages.push(m);
      for (const l of conn.listeners) l(m);
    });
    ws.on('open', () => ws.send(JSON.stringify({ type: 'connection_init' })));
    ws.on('error', reject);
  });
}

export const pageSubscription = (take) => ({
  query: `subscription Page($take: Int!) { cadRecordings(skip: 0, take: $take,
    filter: {dateFilter: {}, sortFilter: {}}) { sync { syncId } cadData { totalCount recordings { identifier officer metaData } } } }`,
  variables: { take },
});
