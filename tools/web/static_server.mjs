// A static file server for the built page, on 127.0.0.1 only. The .wasm type lets the browser
// compile a module while it downloads.
// Usage: node static_server.mjs ROOT [PORT]   (port 0 or none: one the system picks)
//
// A request is answered from ROOT only: its path is decoded once (malformed percent-encoding
// or a NUL byte answers 400), and the file it names is served only when its real path, symbolic
// links followed, lies inside the real path of ROOT. No request can end the server.
import { createServer } from 'node:http';
import { readFile, realpath, stat } from 'node:fs/promises';
import { extname, isAbsolute, join, relative, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.map': 'application/json',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

class Refused extends Error {
  constructor(status) {
    super(String(status));
    this.status = status;
  }
}

// path is base or below it ("..name" is a name; "../" leaves).
const within = (base, path) => {
  const rest = relative(base, path);
  return !isAbsolute(rest) && rest !== '..' && !rest.startsWith(`..${sep}`);
};

// The real path of the file that the request's URL names below base (itself a real path), a folder
// standing for its index.html; a Refused with the status to answer otherwise.
async function fileFor(base, requestUrl) {
  let path;
  try {
    path = decodeURIComponent(new URL(requestUrl, 'http://localhost').pathname);
  } catch {
    throw new Refused(400);
  }
  if (path.includes('\0')) throw new Refused(400);
  let file = resolve(base, `.${path}`);
  if (!within(base, file)) throw new Refused(403);
  try {
    file = await realpath(file);
    if (within(base, file) && (await stat(file)).isDirectory()) {
      file = await realpath(join(file, 'index.html'));
    }
  } catch {
    throw new Refused(404);
  }
  if (!within(base, file)) throw new Refused(403);
  return file;
}

// Resolves with the listening server; server.address().port is the port.
export async function serve(root, port = 0) {
  const base = await realpath(resolve(root));
  const server = createServer(async (request, response) => {
    try {
      const file = await fileFor(base, request.url);
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
      });
      response.end(body);
    } catch (error) {
      const status = error instanceof Refused ? error.status : 404;
      if (!response.headersSent) response.writeHead(status);
      response.end(status === 404 ? 'not found' : '');
    }
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done(server));
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [root, port] = process.argv.slice(2);
  const server = await serve(root, Number(port ?? 0));
  console.log(`playground: http://127.0.0.1:${server.address().port}/  (Ctrl+C stops)`);
}
