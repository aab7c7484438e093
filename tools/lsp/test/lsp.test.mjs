// The language server driven by the protocol's own client library over a pipe, as an editor
// drives it: node --test tools/lsp/test/lsp.test.mjs, with TREEVM_LSP naming the server.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";
import {
  createProtocolConnection,
  StreamMessageReader,
  StreamMessageWriter,
} from "vscode-languageserver-protocol/node.js";

const server = process.env.TREEVM_LSP;
assert.ok(server, "TREEVM_LSP names the server to test");

// A running server with a client connection; encodings is what the client offers.
async function start(encodings = ["utf-8", "utf-16"]) {
  const child = spawn(server, [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal })));
  const connection = createProtocolConnection(
    new StreamMessageReader(child.stdout),
    new StreamMessageWriter(child.stdin),
  );
  const diagnostics = new Map();
  const waiting = [];
  connection.onNotification("textDocument/publishDiagnostics", (params) => {
    diagnostics.set(params.uri, params);
    for (const w of waiting.splice(0)) w();
  });
  connection.listen();
  const init = await connection.sendRequest("initialize", {
    processId: null,
    rootUri: null,
    capabilities: { general: { positionEncodings: encodings } },
  });
  connection.sendNotification("initialized", {});
  let opened = 0;
  const session = {
    child,
    exited,
    connection,
    init,
    // Opens text and returns its uri once its diagnostics came.
    async open(text, uri = `file:///lsp-test/doc${++opened}.src`) {
      diagnostics.delete(uri);
      connection.sendNotification("textDocument/didOpen", {
        textDocument: { uri, languageId: "treevm", version: 1, text },
      });
      await session.diagnosticsOf(uri);
      return uri;
    },
    async diagnosticsOf(uri) {
      while (!diagnostics.has(uri)) await new Promise((resolve) => waiting.push(resolve));
      return diagnostics.get(uri).diagnostics;
    },
    forget(uri) {
      diagnostics.delete(uri);
    },
    request(method, uri, extra = {}) {
      return connection.sendRequest(method, { textDocument: { uri }, ...extra });
    },
    async stop() {
      await connection.sendRequest("shutdown");
      connection.sendNotification("exit");
      const end = await exited;
      connection.dispose();
      return end;
    },
  };
  return session;
}

const at = (line, character) => ({ line, character });
const range = (l1, c1, l2, c2) => ({ start: at(l1, c1), end: at(l2, c2) });

const PROGRAM = [
  "(let g)", // 0
  "(enum 10 ten eleven)", // 1
  "(def diff (a b) (t)", // 2
  "  (do (set t (- a b)) t))", // 3
  "(def main () () (do (set g (diff 9 ten)) (sys 1 g)))", // 4
  "",
].join("\n");

test("diagnostics: the checker's findings at the ranges of their tokens", async () => {
  const s = await start();
  const cases = [
    {
      name: "an undeclared name",
      text: "(def main () () (sys 1 x))\n",
      severity: 2,
      range: range(0, 23, 0, 24),
      message: /`x` is not declared/,
    },
    {
      name: "a compile error on the second line, with its hint",
      text: "(def main () ()\n  (sys 1 5)))\n(junk)\n",
      severity: 1,
      range: range(1, 12, 1, 13),
      message: /hint: /,
    },
    {
      name: "an unknown top-level keyword",
      text: "(let g)\n(define f () () 1)\n",
      severity: 1,
      range: range(1, 1, 1, 7),
      message: /unknown keyword/,
    },
  ];
  for (const c of cases) {
    const uri = await s.open(c.text);
    const [first] = await s.diagnosticsOf(uri);
    assert.ok(first, `${c.name}: a diagnostic`);
    assert.equal(first.severity, c.severity, c.name);
    assert.deepEqual(first.range, c.range, c.name);
    assert.match(first.message, c.message, c.name);
    assert.equal(first.source, "treevm check", c.name);
  }
  const clean = await s.open(PROGRAM);
  assert.deepEqual(await s.diagnosticsOf(clean), []);
  assert.deepEqual(await s.stop(), { code: 0, signal: null });
});

test("diagnostics follow incremental edits; long sources and odd bytes never crash it", async () => {
  const s = await start();
  const uri = await s.open(PROGRAM);
  // (sys 1 g) becomes (sys 1 q): q is declared nowhere.
  s.forget(uri);
  s.connection.sendNotification("textDocument/didChange", {
    textDocument: { uri, version: 2 },
    contentChanges: [{ range: range(4, 48, 4, 49), text: "q" }],
  });
  const [undeclared] = await s.diagnosticsOf(uri);
  assert.match(undeclared.message, /`q` is not declared/);
  assert.deepEqual(undeclared.range, range(4, 48, 4, 49));
  // Back again, as the whole text.
  s.forget(uri);
  s.connection.sendNotification("textDocument/didChange", {
    textDocument: { uri, version: 3 },
    contentChanges: [{ text: PROGRAM }],
  });
  assert.deepEqual(await s.diagnosticsOf(uri), []);

  const long = PROGRAM + "; " + "x".repeat(50000) + "\n";
  const cut = await s.diagnosticsOf(await s.open(long));
  assert.ok(cut.some((d) => /the compiler reads only the first 49998/.test(d.message)), "the cut is named");
  const crlf = await s.diagnosticsOf(await s.open(PROGRAM.replaceAll("\n", "\r\n")));
  assert.ok(crlf.some((d) => /CRLF/.test(d.message)), "CRLF line ends are named");
  const odd = await s.diagnosticsOf(await s.open("(def main () () (sys 1 \u0000 \uFFFF \"\u00e9))\n"));
  assert.ok(odd.length > 0, "a source with a NUL byte gets a diagnostic");
  assert.deepEqual(await s.stop(), { code: 0, signal: null });
});

test("a file whose bytes are not UTF-8 gets a diagnostic saying so", async () => {
  const folder = mkdtempSync(join(tmpdir(), "treevm-lsp-"));
  const path = join(folder, "wide.src");
  const text = "(def main () () (sys 1 5))\n";
  writeFileSync(path, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, "utf16le")]));
  const s = await start();
  const found = await s.diagnosticsOf(await s.open(text, pathToFileURL(path).href));
  assert.equal(found.length, 1);
  assert.match(found[0].message, /not UTF-8/);
  assert.deepEqual(found[0].range, range(0, 0, 0, 0));
  writeFileSync(join(folder, "plain.src"), text);
  assert.deepEqual(await s.diagnosticsOf(await s.open(text, pathToFileURL(join(folder, "plain.src")).href)), []);
  await s.stop();
});

test("hover: what a name is, where it is declared, a function's slots and listing", async () => {
  const s = await start();
  const uri = await s.open(PROGRAM);
  const cases = [
    [at(4, 29), ["function `diff` (defined at 3:6)", "parameters: `a`, `b`", "locals: `t`", "diff\n(fun.2.3 (do (put.3 (- get.1 get.2 ))get.3 ))"]],
    [at(3, 17), ["parameter `a`, slot 1 of `diff` (declared at 3:12)"]],
    [at(3, 12), ["local `t`, slot 3 of `diff` (declared at 3:18)"]],
    [at(4, 25), ["global `g` (declared at 1:6)"]],
    [at(4, 35), ["constant `ten` = 10 (declared at 2:10)"]],
    [at(4, 46), ["system call 1: prints X in decimal"]],
    [at(3, 4), ["(do E ...)", "each E in order"]],
  ];
  for (const [position, texts] of cases) {
    const h = await s.request("textDocument/hover", uri, { position });
    assert.ok(h, `a hover at ${JSON.stringify(position)}`);
    for (const t of texts) assert.ok(h.contents.value.includes(t), `${JSON.stringify(position)}: ${t} in ${h.contents.value}`);
  }
  assert.equal(await s.request("textDocument/hover", uri, { position: at(5, 0) }), null);
  await s.stop();
});

test("definition and references follow what a name means at each place", async () => {
  const s = await start();
  // The global x is used in f; g's parameter x is another meaning of the same name from there on.
  const text = "(let x)\n(def f () () (set x 1))\n(def g (x) () (+ x x))\n(def main () () (do (f) (g 2)))\n";
  const uri = await s.open(text);
  const definition = await s.request("textDocument/definition", uri, { position: at(1, 18) });
  assert.deepEqual(definition, { uri, range: range(0, 5, 0, 6) });
  const param = await s.request("textDocument/definition", uri, { position: at(2, 17) });
  assert.deepEqual(param.range, range(2, 8, 2, 9));
  const refs = await s.request("textDocument/references", uri, {
    position: at(0, 5),
    context: { includeDeclaration: true },
  });
  assert.deepEqual(refs.map((r) => r.range), [range(0, 5, 0, 6), range(1, 18, 1, 19)]);
  const calls = await s.request("textDocument/references", uri, {
    position: at(1, 5),
    context: { includeDeclaration: false },
  });
  assert.deepEqual(calls.map((r) => r.range), [range(3, 21, 3, 22)]);
  await s.stop();
});

test("rename: every place with the same meaning, and refusals with the reason", async () => {
  const s = await start();
  const text = "(let x)\n(def f () () (set x 1))\n(def g (x) () (+ x x))\n(def main () () (do (f) (g 2)))\n";
  const uri = await s.open(text);
  const edits = async (position, newName) =>
    (await s.request("textDocument/rename", uri, { position, newName })).changes[uri]
      .map((e) => [e.range.start.line, e.range.start.character, e.newText]);
  assert.deepEqual(await edits(at(0, 5), "total"), [[0, 5, "total"], [1, 18, "total"]]);
  assert.deepEqual(await edits(at(2, 19), "y"), [[2, 8, "y"], [2, 17, "y"], [2, 19, "y"]]);
  assert.deepEqual(await edits(at(3, 21), "first"), [[1, 5, "first"], [3, 21, "first"]]);
  assert.deepEqual(await s.request("textDocument/prepareRename", uri, { position: at(1, 6) }), range(1, 5, 1, 6));
  assert.equal(await s.request("textDocument/prepareRename", uri, { position: at(1, 14) }), null);
  for (const [newName, reason] of [
    ["g", /already a name/],
    ["while", /already a name/],
    ["two words", /blanks/],
    ["9lives", /number/],
  ]) {
    await assert.rejects(
      s.request("textDocument/rename", uri, { position: at(0, 5), newName }),
      (e) => e.code === -32803 && reason.test(e.message),
      newName,
    );
  }
  await s.stop();
});

test("completion: sys numbers after sys, else built-ins and the names declared so far", async () => {
  const s = await start();
  const text = "(let early)\n(def main () () (sys \n(let late)\n";
  const uri = await s.open(text);
  const sys = await s.request("textDocument/completion", uri, { position: at(1, 21) });
  assert.deepEqual(sys.items.map((i) => i.label), ["1", "2", "3", "9", "10", "11", "12", "13"]);
  assert.match(sys.items.find((i) => i.label === "11").documentation, /loads the next block of standard input/);
  const names = await s.request("textDocument/completion", uri, { position: at(1, 16) });
  const labels = names.items.map((i) => i.label);
  for (const l of ["while", "setv", "def", "+", "early", "main"]) assert.ok(labels.includes(l), l);
  assert.ok(!labels.includes("late"), "a name declared further down is not offered");
  assert.equal(names.items.find((i) => i.label === "early").detail, "global");
  await s.stop();
});

test("signature help names the parameters and the one being written", async () => {
  const s = await start();
  const uri = await s.open(PROGRAM);
  const cases = [
    [at(4, 35), "(diff a b)", 1],
    [at(4, 33), "(diff a b)", 0],
    [at(4, 24), "(set V X)", 0],
    [at(3, 18), "(- A B)", 1],
    [at(3, 17), "(- A B)", 0],
  ];
  for (const [position, label, active] of cases) {
    const help = await s.request("textDocument/signatureHelp", uri, { position });
    assert.equal(help.signatures[0].label, label, JSON.stringify(position));
    assert.equal(help.activeParameter, active, JSON.stringify(position));
  }
  assert.equal(await s.request("textDocument/signatureHelp", uri, { position: at(0, 0) }), null);
  await s.stop();
});

test("document symbols: defs with their slots, globals, constants", async () => {
  const s = await start();
  const uri = await s.open(PROGRAM);
  const symbols = await s.request("textDocument/documentSymbol", uri);
  assert.deepEqual(symbols.map((x) => [x.name, x.kind]), [["g", 13], ["ten", 14], ["eleven", 14], ["diff", 12], ["main", 12]]);
  assert.deepEqual(symbols[3].children.map((x) => [x.name, x.detail]), [["a", "parameter"], ["b", "parameter"], ["t", "local"]]);
  assert.deepEqual(symbols[3].range, range(2, 0, 3, 25));
  await s.stop();
});

// The semantic tokens of text as [line, character, length, type] with the legend's names.
async function tokens(s, text) {
  const uri = await s.open(text);
  const { data } = await s.request("textDocument/semanticTokens/full", uri);
  const types = s.init.capabilities.semanticTokensProvider.legend.tokenTypes;
  const out = [];
  let line = 0;
  let character = 0;
  for (let i = 0; i < data.length; i += 5) {
    line += data[i];
    character = data[i] === 0 ? character + data[i + 1] : data[i + 1];
    out.push([line, character, data[i + 2], types[data[i + 3]]]);
  }
  return out;
}

test("semantic tokens: the word after ( is a keyword only when it is one", async () => {
  const s = await start();
  const found = await tokens(s, '(def main () () (while 0 "s")) ; done\n(def f (while) () (while 1))\n');
  assert.deepEqual(found, [
    [0, 1, 3, "keyword"],
    [0, 5, 4, "function"],
    [0, 17, 5, "keyword"],
    [0, 23, 1, "number"],
    [0, 25, 3, "string"],
    [0, 31, 6, "comment"],
    [1, 1, 3, "keyword"],
    [1, 5, 1, "function"],
    [1, 8, 5, "parameter"],
    [1, 19, 5, "parameter"],
    [1, 25, 1, "number"],
  ]);
  // A string over two lines is one token per line.
  const multi = await tokens(s, '(def main () () "a\nbc")\n');
  assert.deepEqual(multi.filter((t) => t[3] === "string"), [[0, 16, 2, "string"], [1, 0, 3, "string"]]);
  await s.stop();
});

test("positions in UTF-16 when the client does not take UTF-8", async () => {
  const text = '(def main () () (do "\u00e9\u{1D11E}" zz))\n';
  // zz starts at byte 29: in UTF-16 units, é is one and the clef two (bytes: 2 and 4).
  const utf16 = await start(["utf-16"]);
  assert.equal(utf16.init.capabilities.positionEncoding, "utf-16");
  const [d16] = await utf16.diagnosticsOf(await utf16.open(text));
  assert.deepEqual(d16.range, range(0, 26, 0, 28));
  await utf16.stop();
  const utf8 = await start();
  assert.equal(utf8.init.capabilities.positionEncoding, "utf-8");
  const [d8] = await utf8.diagnosticsOf(await utf8.open(text));
  assert.deepEqual(d8.range, range(0, 29, 0, 31));
  await utf8.stop();
});

test("formatting gives the formatter's layout as one edit, or says why it cannot", async () => {
  // The formatter program of the same build is the reference for the layout.
  const fmt = join(dirname(server), "fmt");
  const messy = "(def main ()   ()\n(do (sys 1 2)\n      (sys 1   3)))\n";
  const laid = spawnSync(fmt, [], { input: messy });
  assert.equal(laid.status, 0);
  const s = await start();
  assert.equal(s.init.capabilities.documentFormattingProvider, true);
  const options = { options: { tabSize: 2, insertSpaces: true } };
  const [edit, ...more] = await s.request("textDocument/formatting", await s.open(messy), options);
  assert.deepEqual(more, []);
  assert.deepEqual(edit.range, range(0, 0, 3, 0));
  assert.equal(edit.newText, laid.stdout.toString());
  assert.notEqual(edit.newText, messy);
  assert.deepEqual(await s.request("textDocument/formatting", await s.open(edit.newText), options), []);
  await assert.rejects(
    s.request("textDocument/formatting", await s.open("(def main () () (sys 1 2)\n"), options),
    (e) => e.code === -32803 && /^cannot format: it does not compile: error: expect \( at line 2$/.test(e.message),
  );
  await s.stop();
});

// Raw bytes to a server, its answers read with the library's reader.
async function raw(chunks, { close = true } = {}) {
  const child = spawn(server, [], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal })));
  const answers = [];
  new StreamMessageReader(child.stdout).listen((m) => answers.push(m));
  for (const c of chunks) child.stdin.write(c);
  if (close) child.stdin.end();
  const end = await exited;
  return { end, answers };
}

const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
const message = (m) => frame(JSON.stringify({ jsonrpc: "2.0", ...m }));

test("protocol errors get the protocol's answer, and the server goes on", async () => {
  const { end, answers } = await raw([
    message({ id: 1, method: "textDocument/hover", params: {} }),
    message({ id: 2, method: "initialize", params: { capabilities: {} } }),
    frame("{not json"),
    "Content-Type: nothing\r\n\r\n",
    message({ id: 3, method: "workspace/nothingLikeThis", params: {} }),
    message({ id: 4, method: "textDocument/hover", params: { textDocument: { uri: "file:///x" } } }),
    message({ id: 5, method: "textDocument/hover", params: { textDocument: { uri: "file:///none" }, position: at(0, 0) } }),
    message({ method: "textDocument/didChange", params: {} }),
    message({ id: 6, method: "shutdown" }),
    message({ id: 7, method: "textDocument/hover", params: {} }),
    message({ method: "exit" }),
  ]);
  const byId = (id) => answers.find((a) => a.id === id) ?? assert.fail(`no answer ${id}: ${JSON.stringify(answers)}`);
  assert.equal(byId(1).error.code, -32002, "a request before initialize");
  assert.equal(byId(2).result.capabilities.positionEncoding, "utf-16");
  const nulls = answers.filter((a) => a.id === null).map((a) => a.error.code);
  assert.deepEqual(nulls, [-32700, -32700], "the bad JSON and the header without a length");
  assert.equal(byId(3).error.code, -32601, "an unknown method");
  assert.equal(byId(4).error.code, -32602, "a request without its position");
  assert.equal(byId(5).error.code, -32602, "a document that is not open");
  assert.equal(byId(6).result, null);
  assert.equal(byId(7).error.code, -32600, "a request after shutdown");
  assert.deepEqual(end, { code: 0, signal: null });
});

test("a client that closes the pipe ends the session: status 1, no crash", async () => {
  const cases = [
    [message({ id: 1, method: "initialize", params: { capabilities: {} } })],
    [message({ id: 1, method: "initialize", params: { capabilities: {} } }), "Content-Length: 500\r\n\r\n{\"jsonrpc\""],
    [message({ id: 1, method: "initialize", params: { capabilities: {} } }), message({ method: "exit" })],
  ];
  for (const chunks of cases) {
    const { end, answers } = await raw(chunks);
    assert.deepEqual(end, { code: 1, signal: null });
    assert.equal(answers[0].id, 1);
  }
});
