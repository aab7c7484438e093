/*
 * Keeps the open documents in one map by URI and edits their text in place. Opening a document
 * stores its text and version; line starts, index and findings are filled in by analyse_document,
 * so that must run before any of them is used. edit_document rebuilds the line starts but leaves
 * the index and findings as they were until the next analysis.
 */
#include "tools/lsp/document.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "tools/lsp/diagnostics.h"

namespace {

// Owns the documents: a pointer or reference handed out dies when its URI is closed or opened
// again.
std::map<std::string, std::unique_ptr<Document>> documents;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file: URI, percent escapes decoded; empty for any other URI.
std::string file_path(const std::string& uri) {
  const std::string scheme = "file://";
  if (uri.compare(0, scheme.size(), scheme) != 0) return "";
  std::string path;
  for (std::size_t i = scheme.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 &&
        hex_value(uri[i + 2]) >= 0) {
      // "%20" gives 2 * 16 + 0 = 32, a space; a '%' without two hex digits after it is kept as it
      // stands.
      path += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

}  // namespace

Document* find_document(const std::string& uri) {
  const auto d = documents.find(uri);
  return d == documents.end() ? nullptr : d->second.get();
}

Document& open_document(const std::string& uri, std::string text, int version) {
  auto& d = documents[uri];
  d = std::make_unique<Document>();
  d->uri = uri;
  d->text = std::move(text);
  d->version = version;
  return *d;
}

void close_document(const std::string& uri) { documents.erase(uri); }

void close_all_documents() { documents.clear(); }

void edit_document(Document& d, int from, int to, const std::string& with) {
  const int size = static_cast<int>(d.text.size());
  from = std::clamp(from, 0, size);
  // An end before the start is raised to it, so a reversed range becomes an insertion.
  to = std::clamp(to, from, size);
  d.text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), with);
  build_line_starts(d.lines, d.text);
}

void analyse_document(Document& d) {
  build_line_starts(d.lines, d.text);
  check_document(d);
}

void read_disk_encoding(Document& d) {
  // Cleared first, so another kind of URI or an unreadable file leaves no old verdict.
  d.disk_not_utf8 = false;
  const std::string path = file_path(d.uri);
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  d.disk_not_utf8 = !valid_utf8(bytes);
}
