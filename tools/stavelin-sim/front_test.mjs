// The simulator's embedded-browser front against a stand-in component: what
// reaches the component, what comes back, and a WebSocket passed through.
// Run by CTest with STAVELIN_SIM set to the simulator program and
// OLVARIS_TESTCERT to the tests' certificate maker.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { connect } from 'node:tls';

const dir = mkdtempSync(join(tmpdir(), 'olvaris-front-'));
execFileSync(process.env.OLVARIS_TESTCERT, ['self-signed', join(dir, 'cert.pem'), join(dir, 'key.pem')], { stdio: 'inherit' });
const tlsFiles = { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };

let component;
let componentPort;
const seen = [];
let sim;
let frontPort;

function startSim(upstream, extra = []) {
  writeFileSync(join(dir, 'scenario.json'), JSON.stringify({
    users: [{ token: 'tok-viewer', canManageSystem: false }, { token: 'tok-admin', canManageSystem: true }],
  }));
  const child = spawn(process.env.STAVELIN_SIM, ['--scenario', join(dir, 'scenario.json'), '--cert', join(dir, 'cert.pem'),
    '--key', join(dir, 'key.pem'), '--watch-pid', String(process.pid), '--front-upstream', upstream, ...extra],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((ok, fail) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening front https 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) ok({ child, port: Number(m[1]) });
    });
    child.on('exit', (code) => fail(new Error(`stavelin-sim ended with ${code}`)));
  });
}

function send(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((ok, fail) => {
    const req = request({ host: '127.0.0.1', port, method, path, rejectUnauthorized: false,
      headers: { host: `localhost:${port}`, ...headers } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => ok({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

before(async () => {
  component = createServer(tlsFiles, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(req.url === '/missing' ? 404 : 200, { 'content-type': 'application/json', 'x-from': 'component' });
      res.end(JSON.stringify({ got: body.length }));
    });
  });
  // An upgraded connection echoes what it gets in upper case.
  component.on('upgrade', (req, socket) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers, upgrade: true });
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      'Sec-WebSocket-Protocol: graphql-transport-ws\r\n\r\n');
    socket.on('data', (d) => socket.write(d.toString().toUpperCase()));
  });
  await new Promise((ok) => component.listen(0, '127.0.0.1', ok));
  componentPort = component.address().port;
  sim = await startSim(`localhost:${componentPort}`);
  frontPort = sim.port;
});

after(() => {
  sim?.child.kill();
  component?.close();
  rmSync(dir, { recursive: true, force: true });
});

describe('embedded-browser front', () => {
  it('adds the admin user token and names the component in Host and Origin', async () => {
    seen.length = 0;
    const body = JSON.stringify({ operationName: 'getCadConfig', query: '{ cadConfig { isRunning } }' });
    const res = await send(frontPort, { method: 'POST', path: '/api/graphql?x=1', body,
      headers: { origin: `https://localhost:${frontPort}`, 'content-type': 'application/json', 'user-token': 'forged' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers['x-from'], 'component');
    assert.deepEqual(JSON.parse(res.body), { got: body.length });
    const [r] = seen;
    assert.equal(r.method, 'POST');
    assert.equal(r.url, '/api/graphql?x=1');
    assert.equal(r.body, body);
    assert.equal(r.headers['user-token'], 'tok-admin');
    assert.equal(r.headers.host, `localhost:${componentPort}`);
    assert.equal(r.headers.origin, `https://localhost:${componentPort}`);
  });

  it('leaves a foreign origin as it is, so the component still refuses it', async () => {
    seen.length = 0;
    await send(frontPort, { path: '/snapshots', headers: { origin: 'https://elsewhere.example' } });
    assert.equal(seen[0].headers.origin, 'https://elsewhere.example');
  });

  it('passes statuses through and serves several requests on one connection', async () => {
    seen.length = 0;
    const { Agent } = await import('node:https');
    const agent = new Agent({ keepAlive: true, maxSockets: 1 });
    const get = (path) => new Promise((ok, fail) => {
      request({ host: '127.0.0.1', port: frontPort, path, agent, rejectUnauthorized: false }, (res) => {
        res.resume();
        res.on('end', () => ok(res.statusCode));
      }).on('error', fail).end();
    });
    assert.deepEqual([await get('/missing'), await get('/cad-settings'), await get('/missing')], [404, 200, 404]);
    assert.equal(seen.length, 3);
    agent.destroy();
  });

  it('passes a WebSocket through in both directions', async () => {
    seen.length = 0;
    const sock = connect({ host: '127.0.0.1', port: frontPort, rejectUnauthorized: false });
    await new Promise((ok) => sock.once('secureConnect', ok));
    sock.write(`GET /api/graphql HTTP/1.1\r\nHost: localhost:${frontPort}\r\nOrigin: https://localhost:${frontPort}\r\n` +
      'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: graphql-transport-ws\r\n\r\n');
    let got = '';
    const until = (text) => new Promise((ok) => {
      const check = () => got.includes(text) && (sock.off('data', onData), ok());
      const onData = (d) => { got += d; check(); };
      sock.on('data', onData);
      check();
    });
    await until('\r\n\r\n');
    assert.match(got, /^HTTP\/1\.1 101/);
    sock.write('ping');
    await until('PING');
    assert.equal(seen[0].upgrade, true);
    assert.equal(seen[0].headers['user-token'], 'tok-admin');
    assert.equal(seen[0].headers.origin, `https://localhost:${componentPort}`);
    sock.destroy();
  });

  it('answers 502 when the component does not answer', async () => {
    const down = await startSim('localhost:1', ['--front-user', 'tok-viewer']);
    const res = await send(down.port, { path: '/snapshots' });
    assert.equal(res.status, 502);
    down.child.kill();
  });
});
