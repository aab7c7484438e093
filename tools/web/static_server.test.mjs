// The page's static server against hostile requests: a site folder beside a sibling whose name
// starts with the site's, a secret above both, and symbolic links out of the site and within
// it. Requests go out through node:http as written, so no client normalises the path first.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { serve } from './static_server.mjs';

const SECRET = 'the secret key';
let top;
let server;
let linked; // the same site served through a symbolic link to its folder

before(async () => {
  top = mkdtempSync(join(tmpdir(), 'treevm-server-'));
  const site = join(top, 'site');
  mkdirSync(join(site, 'sub'), { recursive: true });
  mkdirSync(join(top, 'site-private'));
  writeFileSync(join(site, 'index.html'), '<p>index</p>');
  writeFileSync(join(site, 'page.js'), 'export {};');
  writeFileSync(join(site, 'sub', 'index.html'), '<p>sub</p>');
  writeFileSync(join(site, 'sub', 'b.txt'), 'b');
  writeFileSync(join(site, '..name'), 'dots');
  writeFileSync(join(top, 'site-private', 'key.txt'), SECRET);
  writeFileSync(join(top, 'secret.txt'), SECRET);
  symlinkSync(join(top, 'secret.txt'), join(site, 'out'));
  symlinkSync(join(top, 'site-private'), join(site, 'outdir'));
  symlinkSync('sub/b.txt', join(site, 'inner'));
  symlinkSync(site, join(top, 'site-link'));
  server = await serve(site, 0);
});

after(() => {
  server?.close();
  linked?.close();
  rmSync(top, { recursive: true, force: true });
});

function get(path, from = server) {
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port: from.address().port, path }, (response) => {
      let body = '';
      response.setEncoding('latin1');
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => done({ status: response.statusCode, type: response.headers['content-type'], body }));
    });
    // A server that died or hangs fails the request instead of the whole test waiting.
    req.setTimeout(5000, () => req.destroy(new Error(`no answer to ${path}`)));
    req.on('error', fail);
    req.end();
  });
}

test('listens on 127.0.0.1 only', () => {
  assert.equal(server.address().address, '127.0.0.1');
});

describe('files inside the site are served', () => {
  const cases = [
    ['/', '<p>index</p>', 'text/html; charset=utf-8'],
    ['/page.js', 'export {};', 'text/javascript; charset=utf-8'],
    ['/sub/', '<p>sub</p>', 'text/html; charset=utf-8'],
    ['/sub', '<p>sub</p>', 'text/html; charset=utf-8'],
    ['/sub/b.txt', 'b', 'application/octet-stream'],
    ['/%73ub/b.txt', 'b', 'application/octet-stream'],
    ['/sub/../sub/b.txt', 'b', 'application/octet-stream'],
    ['/inner', 'b', 'application/octet-stream'], // a link that stays inside
    ['/..name', 'dots', 'application/octet-stream'], // a name that starts with two dots
  ];
  for (const [path, body, type] of cases) {
    test(path, async () => {
      assert.deepEqual(await get(path), { status: 200, type, body });
    });
  }
});

test('a site served through a link to its folder: the folder it leads to is the boundary', async () => {
  linked = await serve(join(top, 'site-link'), 0);
  assert.equal((await get('/inner', linked)).body, 'b');
  assert.equal((await get('/sub/b.txt', linked)).status, 200);
  assert.equal((await get('/out', linked)).status, 403);
});

describe('nothing outside the site is served, whatever the encoding', () => {
  const cases = [
    '/../secret.txt',
    '/../site-private/key.txt',
    '/sub/../../secret.txt',
    '/%2e%2e/secret.txt',
    '/%2E%2E/site-private/key.txt',
    '/.%2e/secret.txt',
    '/..%2Fsecret.txt',
    '/..%2Fsite-private%2Fkey.txt',
    '/%2e%2e%2fsite-private%2fkey.txt',
    '/sub/..%2F..%2Fsecret.txt',
    '/..%5Csecret.txt',
    '/..%5Csite-private%5Ckey.txt',
    '/..\\site-private\\key.txt',
    '/%252e%252e%252fsecret.txt',
    '/%252e%252e/site-private/key.txt',
    '/%2F..%2F..%2Fsecret.txt',
    '/out',
    '/outdir/key.txt',
    '/outdir%2Fkey.txt',
  ];
  for (const path of cases) {
    test(path, async () => {
      const { status, body } = await get(path);
      assert.ok([403, 404].includes(status), `status ${status}`);
      assert.ok(!body.includes(SECRET), 'the secret was sent');
    });
  }
  test('an absolute path in the URL names a file below the site', async () => {
    const { status, body } = await get(`/${encodeURIComponent(join(top, 'secret.txt'))}`);
    assert.equal(status, 404);
    assert.ok(!body.includes(SECRET));
  });
});

describe('bad encodings answer 400 and the server goes on', () => {
  const cases = ['/%E0%A4%A', '/%', '/%zz', '/%C0%AF', '/%ED%A0%80', '/%FF', '/index.html%00.png', '/..%00/secret.txt'];
  for (const path of cases) {
    test(path, async () => {
      assert.equal((await get(path)).status, 400);
      assert.deepEqual(await get('/'), { status: 200, type: 'text/html; charset=utf-8', body: '<p>index</p>' });
    });
  }
});
