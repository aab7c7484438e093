/*
 * Runs the checker on a document's text, keeps its findings with the document, and turns them into
 * the JSON diagnostics an editor shows. The checker takes its source and leaves its findings in
 * globals, so two checks must not overlap, and check_document copies what it needs before
 * returning. diagnostics_of works from the Document alone and so has to follow a check to show
 * current findings.
 */
#include "tools/lsp/diagnostics.h"

#include <string_view>

#include "lib/analysis/check.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/source.h"
#include "tools/lsp/json_places.h"

namespace {

// The protocol's DiagnosticSeverity numbers.
constexpr int SEVERITY_ERROR_CODE = 1;
constexpr int SEVERITY_WARNING_CODE = 2;

// The finding's stable ID, from the checker's table of findings.
std::string finding_id(const Finding& f) { return finding_kinds[f.kind].id; }

// The token that starts at or holds position, or the one byte there.
SourceSpan span_at(const SourceIndex& index, int position) {
  const int t = token_at(index, position);
  if (t >= 0) {
    const SourceSpan s = index.tokens[static_cast<std::size_t>(t)].span;
    // A position outside the token that token_at gives falls through to the single byte: with a
    // token at 4 to 7, position 6 yields 4 to 7, but position 8 yields 8 to 8.
    if (position >= s.first && position <= s.last) return s;
  }
  return {position, position};
}

DocumentFinding document_finding(const SourceIndex& index, const Finding& f) {
  DocumentFinding d;
  d.severity = f.severity == SEVERITY_ERROR ? SEVERITY_ERROR_CODE : SEVERITY_WARNING_CODE;
  d.whole_file = f.position == NO_POSITION;
  // A finding without a position gets the empty span at the start of the file, its last one before
  // its first.
  d.span = d.whole_file ? SourceSpan{0, -1} : span_at(index, f.position);
  d.id = finding_id(f);
  d.text = f.text;
  if (f.hint[0] != '\0') d.text += std::string("\nhint: ") + f.hint;
  return d;
}

// parent is an index into findings. A note is kept twice: in the text, so it can be read without
// related information, and with its span, so that diagnostics_of can link to its place.
void add_notes(const SourceIndex& index, DocumentFinding& d, int parent) {
  for (int i = 0; i < finding_count; ++i) {
    const Finding& note = findings[i];
    if (note.parent != parent) continue;
    const SourceSpan at =
        note.position == NO_POSITION ? SourceSpan{0, -1} : span_at(index, note.position);
    d.text += std::string("\nnote: ") + note.text;
    d.notes.emplace_back(at, note.text);
  }
}

}  // namespace

void check_document(Document& d) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(d.text.data());
  set_source(bytes, d.text.size(), static_cast<long>(d.text.size()));
  const CheckResult r = check_source();
  // Must come after the check whose source it indexes and before the loop, since span_at looks up
  // tokens in d.index.
  index_checked_source(d.index);
  d.findings.clear();
  for (int i = 0; i < finding_count; ++i) {
    // A finding with a parent is a note, which add_notes attaches to that parent.
    if (findings[i].parent >= 0) continue;
    DocumentFinding f = document_finding(d.index, findings[i]);
    add_notes(d.index, f, i);
    // The error the compile stops at goes to the front and the others keep their order: A, B, C
    // with first_error 1 become B, A, C.
    if (i == r.first_error) {
      d.findings.insert(d.findings.begin(), std::move(f));
    } else {
      d.findings.push_back(std::move(f));
    }
  }
  d.compile_error = r.first.failed;
  if (r.first.failed) {
    build_index(d.typed, bytes, source_size, bytes);
  } else {
    // Cleared so that completion does not offer names from an earlier text that failed to compile.
    d.typed = SourceIndex{};
  }
}

nlohmann::json diagnostics_of(const Document& d, PositionEncoding encoding) {
  nlohmann::json list = nlohmann::json::array();
  if (d.disk_not_utf8) {
    list.push_back({{"range", range_json(d, {0, -1}, encoding)},
                    {"severity", SEVERITY_WARNING_CODE},
                    {"source", "treevm"},
                    {"message",
                     "the file's bytes are not UTF-8 (a UTF-16 file?): the editor shows them "
                     "decoded, but the compiler reads the bytes themselves\nhint: save the file "
                     "as UTF-8"}});
  }
  for (const DocumentFinding& f : d.findings) {
    nlohmann::json diagnostic = {{"range", range_json(d, f.span, encoding)},
                                 {"severity", f.severity},
                                 {"source", "treevm check"},
                                 {"message", f.text}};
    // The code is left out, not sent empty, when the finding has no ID.
    if (!f.id.empty()) diagnostic["code"] = f.id;
    if (!f.notes.empty()) {
      nlohmann::json related = nlohmann::json::array();
      for (const auto& [span, text] : f.notes) {
        // Notes carry only a span, so their location is in this same document.
        related.push_back({{"location", {{"uri", d.uri}, {"range", range_json(d, span, encoding)}}},
                           {"message", text}});
      }
      diagnostic["relatedInformation"] = related;
    }
    list.push_back(diagnostic);
  }
  return list;
}
