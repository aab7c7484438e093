// The documents the client has open: their text as the client keeps it, edited in place by
// incremental changes, and what the checker and the index make of it after each change.
#pragma once

#include <string>
#include <vector>

#include "lib/analysis/source_index.h"
#include "tools/lsp/positions.h"

struct DocumentFinding {
  int severity;  // 1 error, 2 warning, as the protocol numbers them
  SourceSpan span;
  bool whole_file;   // about no one place: the first line's start
  std::string id;    // the finding's ID when the checker gives one
  std::string text;  // the message with its hint and notes
  std::vector<std::pair<SourceSpan, std::string>> notes;
};

struct Document {
  std::string uri;
  std::string text;
  int version = 0;
  bool disk_not_utf8 = false;  // the file's bytes, read at open or save, are not UTF-8
  LineStarts lines;
  SourceIndex index;  // names from the checker's copy, broken forms blanked
  SourceIndex typed;  // names of the text as it is, up to the first error: for completion
  std::vector<DocumentFinding> findings;
  bool compile_error = false;  // the compiler stops at an error in the text as it is
};

// The open document of uri, or nullptr.
Document* find_document(const std::string& uri);
Document& open_document(const std::string& uri, std::string text, int version);
void close_document(const std::string& uri);
void close_all_documents();

// Replaces [from, to) of the text.
void edit_document(Document& d, int from, int to, const std::string& with);
// Checks and indexes the text after a change.
void analyse_document(Document& d);
// Reads the file behind a file: URI and notes whether its bytes are UTF-8.
void read_disk_encoding(Document& d);
