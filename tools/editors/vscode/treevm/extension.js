// Starts the treevm language server (treevm lsp, or the command of treevm.server.command) for
// treevm documents; the grammar keeps giving the colours.
const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

function activate(context) {
  const [command, ...args] = vscode.workspace
    .getConfiguration("treevm")
    .get("server.command", ["treevm", "lsp"]);
  client = new LanguageClient(
    "treevm",
    "treevm language server",
    { command, args },
    { documentSelector: [{ language: "treevm" }] },
  );
  context.subscriptions.push(client);
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
