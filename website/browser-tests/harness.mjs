// Browser-test harness: headless Debian Chromium through playwright-core, and
// the address of the pages under test. With OLVARIS_WEB_BASE_URL set (the
// simulated Stavelin client's front of a running service) the tests go there;
// otherwise a static HTTPS server of our own serves website/dist.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = new URL('.', import.meta.url).pathname;
export const DIST = resolve(here, '..', 'dist');
export const CHROMIUM = process.env.OLVARIS_CHROMIUM ?? '/usr/bin/chromium';

const TYPES = {
  '.css': 'text/css; charset=utf-8',
  '.ico': 'image/x-icon',
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.otf': 'font/otf',
  '.txt': 'text/plain; charset=utf-8',
};

// The tests' certificate maker (tools/testcert), from the build.
const TESTCERT = process.env.OLVARIS_TESTCERT ?? resolve(here, '..', '..', 'build', 'tools', 'testcert', 'olvaris-testcert');

function throwAwayCertificate() {
  const dir = mkdtempSync(join(tmpdir(), 'olvaris-web-cert-'));
  try {
    execFileSync(TESTCERT, ['self-signed', join(dir, 'cert.pem'), join(dir, 'key.pem')], { stdio: 'inherit' });
    return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * website/dist (or another build's `dist`) over HTTPS on a free loopback
 * port; unknown paths get index.html.
 */
export async function startStaticServer({ dist = DIST } = {}) {
  const server = createServer(throwAwayCertificate(), (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'https://x').pathname);
    let file = normalize(join(dist, path));
    if (file !== dist && !file.startsWith(dist + sep)) file = join(dist, 'index.html');
    let found = false;
    try {
      found = statSync(file).isFile();
    } catch {
      found = false;
    }
    // The texts of a language the build lacks, for a namespace it has, are
    // empty; other missing files under assets/ and locales/ are real 404s,
    // as the service answers them.
    const texts = /^\/locales\/[A-Za-z]{1,8}(?:[-_][A-Za-z0-9]{1,8})*\/([^/]+\.json)$/.exec(path);
    if (!found && texts && existsSync(join(dist, 'locales', 'en', texts[1]))) {
      res.writeHead(200, { 'content-type': 'application/json' }).end('{}');
      return;
    }
    if (!found && (path.startsWith('/assets/') || path.startsWith('/locales/'))) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('404 page not found\n');
      return;
    }
    if (!found) file = join(dist, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `https://localhost:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

/** The pages' base address and a way to let go of whatever served them. */
export async function target() {
  const given = process.env.OLVARIS_WEB_BASE_URL;
  if (given) return { url: given.replace(/\/$/, ''), close: async () => {}, service: true };
  const s = await startStaticServer();
  return { ...s, service: false };
}

export function launch() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true });
}

/**
 * The pages' server (target()) and Chromium for the file's tests: started
 * before them unless `when()` says no, closed after them. The returned
 * object's `site` and `browser` are set once the file's before() has run.
 */
export function siteAndBrowser({ when = () => true } = {}) {
  const s = { site: undefined, browser: undefined };
  before(async () => {
    if (!when()) return;
    s.site = await target();
    s.browser = await launch();
  });
  after(async () => {
    await s.browser?.close();
    await s.site?.close();
  });
  return s;
}

/** A browser context as the embedded browser of one user would be. */
export function newContext(browser, { locale = 'en-US', ...rest } = {}) {
  return browser.newContext({ locale, ignoreHTTPSErrors: true, ...rest });
}

/** The page's heading once it has rendered. */
export async function heading(page) {
  const h = page.locator('h1');
  await h.waitFor();
  return (await h.textContent()) ?? '';
}

/** A GraphQL POST from the page, as the page's own requests go (through the front). */
export function gql(page, query, variables = {}) {
  return page.evaluate(
    async ([q, v]) => {
      const r = await fetch('/api/graphql', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ query: q, variables: v }),
      });
      return r.json();
    },
    [query, variables],
  );
}
