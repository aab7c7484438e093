/*
 * Handles the protocol's messages one at a time and sends the answers through the sink given to
 * server_reset, which must be called first. server_handle parses and checks a message, then passes
 * it to request, whose result or error becomes the response, or to notification, which gets no
 * response but may publish diagnostics. Document changes are applied, analysed and published
 * before the next message is handled, so requests see an index that fits the text. The session's
 * flags and agreed encoding are kept in this file's variables.
 */
#include "tools/lsp/server.h"

#include <nlohmann/json.hpp>

#include "lib/format/format.h"
#include "tools/lsp/assist.h"
#include "tools/lsp/diagnostics.h"
#include "tools/lsp/document.h"
#include "tools/lsp/json_places.h"
#include "tools/lsp/navigation.h"
#include "tools/lsp/outline.h"

using nlohmann::json;

namespace {

// JSON-RPC's and the protocol's error codes.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int SERVER_NOT_INITIALIZED = -32002;
constexpr int REQUEST_FAILED = -32803;

// The client may send just the changed ranges; change also accepts a whole new text.
constexpr int SYNC_INCREMENTAL = 2;

// The session's state, which server_reset puts back to these values apart from the sink.
MessageSink send = nullptr;
bool initialized = false;
bool shut_down = false;
bool exit_asked = false;
PositionEncoding encoding = ENCODING_UTF16;

// A request the server answers with an error.
struct RequestError {
  int code;
  std::string message;
};

void send_json(const json& message) {
  // Source bytes that are not UTF-8 reach messages through names and findings: replaced.
  send(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void respond(const json& id, const json& result) {
  send_json({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void respond_error(const json& id, int code, const std::string& message) {
  send_json({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// A new list replaces the one the client holds for this URI, so the full set of findings is sent
// each time.
void publish(const Document& d) {
  send_json(
      {{"jsonrpc", "2.0"},
       {"method", "textDocument/publishDiagnostics"},
       {"params",
        {{"uri", d.uri}, {"version", d.version}, {"diagnostics", diagnostics_of(d, encoding)}}}});
}

json initialize(const json& params) {
  // UTF-16 is the protocol's default and stays in force when the client lists no encodings or does
  // not list UTF-8.
  encoding = ENCODING_UTF16;
  const json* general = params.contains("capabilities") ? &params["capabilities"] : nullptr;
  if (general != nullptr && general->contains("general") &&
      (*general)["general"].contains("positionEncodings")) {
    for (const json& e : (*general)["general"]["positionEncodings"]) {
      // UTF-8 is taken wherever it stands in the client's list, since offsets are bytes and need
      // no conversion then.
      if (e == "utf-8") encoding = ENCODING_UTF8;
    }
  }
  initialized = true;
  const json triggers = {"(", " "};
  return {
      {"capabilities",
       {{"positionEncoding", encoding == ENCODING_UTF8 ? "utf-8" : "utf-16"},
        {"textDocumentSync",
         {{"openClose", true}, {"change", SYNC_INCREMENTAL}, {"save", {{"includeText", false}}}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"renameProvider", {{"prepareProvider", true}}},
        {"completionProvider", {{"triggerCharacters", triggers}}},
        {"signatureHelpProvider", {{"triggerCharacters", triggers}}},
        {"documentSymbolProvider", true},
        {"documentFormattingProvider", true},
        {"semanticTokensProvider", {{"legend", semantic_tokens_legend()}, {"full", true}}}}},
      {"serverInfo", {{"name", "treevm lsp"}}}};
}

// Missing or mistyped fields throw json's own exceptions, which server_handle reports as
// INVALID_PARAMS, like an unknown document.
Document& document_of(const json& params) {
  Document* d = find_document(params.at("textDocument").at("uri").get<std::string>());
  if (d == nullptr) throw RequestError{INVALID_PARAMS, "the document is not open"};
  return *d;
}

int offset_of_request(const Document& d, const json& params) {
  return offset_json(d, params.at("position"), encoding);
}

// The formatter's layout as one edit of the whole text, none when it is laid out already; a
// source the formatter refuses (one that does not compile, say) fails with its reason.
json format_document(const json& params) {
  const Document& d = document_of(params);
  const FormatResult r =
      format_source(reinterpret_cast<const unsigned char*>(d.text.data()), d.text.size());
  if (!r.formatted) throw RequestError{REQUEST_FAILED, std::string("cannot format: ") + r.reason};
  // An empty list of edits is a success that leaves the text alone.
  if (!r.changed) return json::array();
  // The range runs to the end of the old text, while newText has the formatter's own size.
  const int end = static_cast<int>(d.text.size());
  return json::array(
      {{{"range",
         {{"start", position_json(d, 0, encoding)}, {"end", position_json(d, end, encoding)}}},
        {"newText",
         std::string(reinterpret_cast<const char*>(r.text), static_cast<std::size_t>(r.size))}}});
}

// Returns the result to send or throws; the response itself is written by server_handle.
json request(const std::string& method, const json& params) {
  if (method == "initialize") return initialize(params);
  if (method == "shutdown") {
    shut_down = true;
    // Shutdown still has to be answered, with null as its result. The process goes on until the
    // exit notification.
    return nullptr;
  }
  if (method == "textDocument/formatting") return format_document(params);
  if (method == "textDocument/documentSymbol")
    return document_symbols(document_of(params), encoding);
  if (method == "textDocument/semanticTokens/full")
    return semantic_tokens(document_of(params), encoding);
  if (method == "textDocument/hover" || method == "textDocument/definition" ||
      method == "textDocument/references" || method == "textDocument/prepareRename" ||
      method == "textDocument/rename" || method == "textDocument/completion" ||
      method == "textDocument/signatureHelp") {
    // These methods all name a document and a position, so both are resolved once, before the
    // method is chosen.
    const Document& d = document_of(params);
    const int offset = offset_of_request(d, params);
    if (method == "textDocument/hover") return hover(d, offset, encoding);
    if (method == "textDocument/definition") return definition(d, offset, encoding);
    if (method == "textDocument/references") {
      // Without a context or the flag, the declaration is left out of the references.
      const bool with =
          params.contains("context") && params["context"].value("includeDeclaration", false);
      return references(d, offset, with, encoding);
    }
    if (method == "textDocument/prepareRename") return prepare_rename(d, offset, encoding);
    if (method == "textDocument/completion") return completion(d, offset);
    if (method == "textDocument/signatureHelp") return signature_help(d, offset);
    // Only rename is left at this point. Its refusal is translated here because server_handle
    // catches only RequestError and json's exceptions.
    try {
      return rename(d, offset, params.at("newName").get<std::string>(), encoding);
    } catch (const RenameRefused& refused) {
      throw RequestError{REQUEST_FAILED, refused.reason};
    }
  }
  throw RequestError{METHOD_NOT_FOUND, "unknown method " + method};
}

void change(Document& d, const json& changes) {
  // Each range refers to the text as the changes before it left it, so offsets are worked out one
  // change at a time. After "ab" is inserted at the start of a line, the next change must count
  // those two characters.
  for (const json& c : changes) {
    const std::string text = c.at("text").get<std::string>();
    // A change without a range carries the whole new text.
    if (!c.contains("range")) {
      edit_document(d, 0, static_cast<int>(d.text.size()), text);
      continue;
    }
    build_line_starts(d.lines, d.text);
    // Both ends are turned into offsets before the edit, while the line starts still fit the text.
    const int from = offset_json(d, c["range"].at("start"), encoding);
    const int to = offset_json(d, c["range"].at("end"), encoding);
    edit_document(d, from, to, text);
  }
}

void notification(const std::string& method, const json& params) {
  if (method == "exit") {
    // Only noted here; the caller's loop asks server_exit_asked after each message and ends the
    // process.
    exit_asked = true;
  } else if (method == "textDocument/didOpen") {
    const json& item = params.at("textDocument");
    Document& d = open_document(item.at("uri").get<std::string>(),
                                item.at("text").get<std::string>(), item.value("version", 0));
    // Read before publishing, so that the flag belongs to this file when its diagnostics are
    // built.
    read_disk_encoding(d);
    analyse_document(d);
    publish(d);
  } else if (method == "textDocument/didChange") {
    Document& d = document_of(params);
    // document_of has already found textDocument, which the unchecked [] on a const object depends
    // on. A change without a version keeps the old one.
    d.version = params["textDocument"].value("version", d.version);
    change(d, params.at("contentChanges"));
    analyse_document(d);
    publish(d);
  } else if (method == "textDocument/didSave") {
    Document& d = document_of(params);
    // Saving does not alter the text held here, so only the bytes on disk are read again and the
    // findings from the last analysis are reused.
    read_disk_encoding(d);
    publish(d);
  } else if (method == "textDocument/didClose") {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    close_document(uri);
    // The empty list clears what the client still shows for the closed document.
    send_json({{"jsonrpc", "2.0"},
               {"method", "textDocument/publishDiagnostics"},
               {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
  }
  // Any other notification ($/cancelRequest, initialized, ...) needs nothing from the server.
}

}  // namespace

void server_reset(MessageSink sink) {
  send = sink;
  initialized = false;
  shut_down = false;
  exit_asked = false;
  encoding = ENCODING_UTF16;
  close_all_documents();
}

void server_handle(const std::string& body) {
  // With exceptions turned off, bad input gives a discarded value; the empty body passed for a bad
  // header ends up here too.
  const json message = json::parse(body, nullptr, false);
  if (message.is_discarded()) {
    respond_error(nullptr, PARSE_ERROR, "the message is not JSON");
    return;
  }
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    // A response from the client (to nothing the server asked) is ignored; anything else is bad.
    if (message.is_object() && message.contains("id") &&
        (message.contains("result") || message.contains("error"))) {
      return;
    }
    respond_error(message.is_object() && message.contains("id") ? message["id"] : json(nullptr),
                  INVALID_REQUEST, "not a request or notification");
    return;
  }
  const std::string method = message["method"].get<std::string>();
  // Missing params become an empty object, so that lookups fail as bad parameters.
  const json params = message.contains("params") ? message["params"] : json::object();
  const bool is_request = message.contains("id");
  const json id = is_request ? message["id"] : json(nullptr);
  // A null or fractional id is refused, and the error carries a null id in its place.
  if (is_request && !id.is_string() && !id.is_number_integer()) {
    respond_error(nullptr, INVALID_REQUEST, "a request's id is a number or a string");
    return;
  }
  try {
    if (!is_request) {
      // Before initialize, notifications are dropped without an answer, except exit, which must
      // still end the session.
      if (initialized || method == "exit") notification(method, params);
      return;
    }
    if (!initialized && method != "initialize") {
      throw RequestError{SERVER_NOT_INITIALIZED, "initialize first"};
    }
    // After shutdown every request is refused, a second shutdown included; notifications still
    // pass, as exit has to get through.
    if (shut_down) throw RequestError{INVALID_REQUEST, "the server was shut down"};
    respond(id, request(method, params));
  } catch (const RequestError& e) {
    // A failed notification stays silent, because JSON-RPC allows no response to a message without
    // an id.
    if (is_request) respond_error(id, e.code, e.message);
  } catch (const json::exception& e) {
    if (is_request) respond_error(id, INVALID_PARAMS, e.what());
  }
}

bool server_exit_asked() { return exit_asked; }
bool server_shut_down() { return shut_down; }
