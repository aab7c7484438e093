// The language server on arbitrary message sequences, in-process. The input is split at each
// 0x1E byte; a piece that starts with '{' is sent as a message as it is, any other piece is a
// document's text: opened (or, every other time, put in by an incremental change whose range
// comes from its first bytes), then asked every request at a place its first bytes choose.
// Besides the sanitizers it checks that everything the server says is JSON and that every
// request made gets exactly one answer with its id.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/lsp/server.h"

using nlohmann::json;

namespace {

constexpr char PIECE_END = 0x1E;
constexpr const char* URI = "file:///fuzz/doc.src";
const char* const REQUESTS[] = {"textDocument/hover",
                                "textDocument/definition",
                                "textDocument/references",
                                "textDocument/prepareRename",
                                "textDocument/rename",
                                "textDocument/completion",
                                "textDocument/signatureHelp",
                                "textDocument/documentSymbol",
                                "textDocument/semanticTokens/full"};

std::string dump(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The answers seen to the request being made; a piece sent as it is may reuse any id.
long asked = 0;
int answers = 0;

void check_answer(const std::string& body) {
  const json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) finding("the server wrote a message that is not JSON", body);
  if (asked != 0 && message.contains("id") && message["id"] == asked) ++answers;
}

// Sends a request of ours and holds the server to one answer.
void ask(long id, const json& message) {
  asked = id;
  answers = 0;
  server_handle(dump(message));
  if (answers != 1) {
    finding("a request did not get exactly one answer",
            dump(message) + ": " + std::to_string(answers));
  }
  asked = 0;
}

int byte_at(const std::string& piece, std::size_t i) {
  return i < piece.size() ? static_cast<unsigned char>(piece[i]) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = as_string(data, size);
  server_reset(check_answer);
  long next_id = 1;
  const json utf8 = {{"general", {{"positionEncodings", {"utf-8"}}}}};
  ask(next_id, {{"jsonrpc", "2.0"},
                {"id", next_id},
                {"method", "initialize"},
                {"params", {{"capabilities", size % 2 == 0 ? utf8 : json::object()}}}});
  ++next_id;
  int documents = 0;
  for (std::size_t from = 0; from <= input.size();) {
    std::size_t to = input.find(PIECE_END, from);
    if (to == std::string::npos) to = input.size();
    const std::string piece = input.substr(from, to - from);
    from = to + 1;
    if (!piece.empty() && piece[0] == '{') {
      server_handle(piece);
      continue;
    }
    const json position = {{"line", byte_at(piece, 0) % 8}, {"character", byte_at(piece, 1) % 64}};
    if (documents++ % 2 == 0) {
      server_handle(
          dump({{"jsonrpc", "2.0"},
                {"method", "textDocument/didOpen"},
                {"params",
                 {{"textDocument", {{"uri", URI}, {"version", documents}, {"text", piece}}}}}}));
    } else {
      const json end = {{"line", byte_at(piece, 2) % 8}, {"character", byte_at(piece, 3) % 64}};
      server_handle(
          dump({{"jsonrpc", "2.0"},
                {"method", "textDocument/didChange"},
                {"params",
                 {{"textDocument", {{"uri", URI}, {"version", documents}}},
                  {"contentChanges",
                   {{{"range", {{"start", position}, {"end", end}}}, {"text", piece}}}}}}}));
    }
    for (const char* method : REQUESTS) {
      ask(next_id, {{"jsonrpc", "2.0"},
                    {"id", next_id},
                    {"method", method},
                    {"params",
                     {{"textDocument", {{"uri", URI}}},
                      {"position", position},
                      {"newName", "renamed"},
                      {"context", {{"includeDeclaration", true}}}}}});
      ++next_id;
    }
  }
  return 0;
}
