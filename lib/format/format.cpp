// The tokens and comments come from the hooked compiler's events on the source, so they are
// exactly what the compiler reads; the layout then writes each token's bytes and each comment
// with new blanks between them, and the result is compiled again and compared.
#include "lib/format/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/hooks.h"
#include "core/limits.h"
#include "lib/format/indent.h"
#include "lib/sourcemap/hooked_run.h"

namespace {

constexpr int COMMENT_LIMIT = INPUT_LIMIT / 2 + 1;  // a comment and its line feed

const unsigned char* source = nullptr;
int source_size = 0;

SourceSpan tokens[INPUT_LIMIT];
int token_count = 0;
SourceSpan comments[COMMENT_LIMIT];
int comment_count = 0;

void on_token(SourceSpan span, SourcePlace, SourcePlace, const char*) {
  // The end of the input and the empty tokens behind it have no bytes of the source.
  if (span.first < source_size && token_count < INPUT_LIMIT) tokens[token_count++] = span;
}

void on_comment(SourceSpan span, SourcePlace, SourcePlace) {
  if (comment_count < COMMENT_LIMIT) comments[comment_count++] = span;
}

constexpr CompilerHooks format_hooks = {
    .token = on_token,
    .comment = on_comment,
    .list_open = nullptr,
    .list_close = nullptr,
    .form_begin = nullptr,
    .form_end = nullptr,
    .name_declared = nullptr,
    .name_used = nullptr,
    .cell = nullptr,
    .function = nullptr,
};

// What a compile printed and wrote.
std::string listing;
std::string object;

void keep_listing(const char* bytes, std::size_t n) { listing.append(bytes, n); }
void keep_object(const char* bytes, std::size_t n) { object.append(bytes, n); }

// Compiles text; the listing and "a.obj" are in listing and object afterwards.
bool compile(const unsigned char* text, int size, const CompilerHooks* hooks) {
  listing.clear();
  object.clear();
  const bool compiled =
      run_hooked_compiler(text, static_cast<std::size_t>(size), hooks, keep_listing);
  if (compiled) write_compiled_object(keep_object);
  return compiled;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

IndentWord word_of(int t) {
  if (t >= token_count) return NO_WORD;
  return {source + tokens[t].first, tokens[t].last - tokens[t].first + 1};
}

bool token_is(int t, const char* text) { return word_is(word_of(t), text); }

int line_feeds(int from, int to) {
  int n = 0;
  for (int i = from; i < to; ++i) n += source[i] == '\n' ? 1 : 0;
  return n;
}

int column_of(int position) {
  int start = position;
  while (start > 0 && source[start - 1] != '\n') --start;
  return position - start;
}

// The first byte that is neither in a token or a comment nor a blank, or -1.
int unread_byte() {
  int at = 0;
  int t = 0;
  int c = 0;
  while (at < source_size) {
    if (t < token_count && tokens[t].first == at) {
      at = tokens[t++].last + 1;
    } else if (c < comment_count && comments[c].first == at) {
      at = comments[c++].last + 1;
    } else if (is_blank(source[at])) {
      ++at;
    } else {
      return at;
    }
  }
  return -1;
}

// The formatted text, never longer than the compiler reads.
unsigned char out[INPUT_LIMIT];
int out_size = 0;
bool overflow = false;
int column = 0;           // of the next byte written, from 0
int line = 0;             // line feeds written
bool after_open = false;  // the last thing written is a "(" token

void put(const unsigned char* bytes, int n) {
  if (out_size + n > INPUT_LIMIT) {
    overflow = true;
    return;
  }
  for (int i = 0; i < n; ++i) {
    out[out_size++] = bytes[i];
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
}

void put_spaces(int n) {
  static const unsigned char space = ' ';
  for (int i = 0; i < n; ++i) put(&space, 1);
}

void put_line_feed() {
  static const unsigned char feed = '\n';
  put(&feed, 1);
}

// A new line indented by indent; an empty line before it when the source had one there.
void start_line(int feeds, int indent) {
  if (out_size > 0) {
    put_line_feed();
    if (feeds >= 2 && !after_open) put_line_feed();
  }
  put_spaces(indent);
}

// A comment without its trailing blanks.
void put_comment(SourceSpan c) {
  int last = c.last;
  while (last > c.first && (source[last] == ' ' || source[last] == '\t')) --last;
  put(source + c.first, last - c.first + 1);
  after_open = false;
}

// A string that the end of the source closes (it may close a def, whose last token is not
// checked) takes every byte after it, so nothing may follow it.
bool open_string_at_end() {
  if (token_count == 0) return false;
  const SourceSpan s = tokens[token_count - 1];
  const bool closed = s.last > s.first && (source[s.last] == '"' || source[s.last] == 0);
  return source[s.first] == '"' && s.last == source_size - 1 && !closed;
}

void lay_out() {
  out_size = 0;
  overflow = false;
  column = 0;
  line = 0;
  after_open = false;
  indent_start();
  int from = 0;  // the end of the last token or comment written, in the source
  int next_comment = 0;
  for (int t = 0; t <= token_count; ++t) {
    const int gap_end = t < token_count ? tokens[t].first : source_size;
    const int indent = indent_column(word_of(t), word_of(t + 1));
    bool comment_written = false;
    while (next_comment < comment_count && comments[next_comment].first < gap_end) {
      const SourceSpan c = comments[next_comment++];
      const int feeds = line_feeds(from, c.first);
      if (feeds == 0 && out_size > 0) {
        const int kept = column_of(c.first);
        put_spaces(kept > column ? kept - column : 1);
      } else {
        start_line(feeds, indent);
      }
      put_comment(c);
      comment_written = true;
      from = c.last + 1;
    }
    if (t == token_count) break;
    const bool closing = token_is(t, ")");
    const int feeds = line_feeds(from, gap_end);
    if (comment_written || (feeds > 0 && out_size > 0 && !closing && !after_open)) {
      start_line(closing ? 0 : feeds, indent);
    } else if (out_size > 0 && !closing && !after_open) {
      put_spaces(1);
    }
    indent_note(word_of(t), column, line);
    put(source + tokens[t].first, tokens[t].last - tokens[t].first + 1);
    after_open = token_is(t, "(");
    from = tokens[t].last + 1;
  }
  if (out_size > 0 && !open_string_at_end()) put_line_feed();
}

FormatResult refuse(FormatRefusal why, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

FormatResult refuse(FormatRefusal why, const char* format, ...) {
  FormatResult r{};
  r.refusal = why;
  va_list args;
  va_start(args, format);
  std::vsnprintf(r.reason, sizeof r.reason, format, args);
  va_end(args);
  return r;
}

// The last line of the listing: the compiler's error line.
std::string error_line() {
  std::string text = listing;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

FormatResult format_source(const unsigned char* text, std::size_t size) {
  if (size > static_cast<std::size_t>(INPUT_LIMIT)) {
    return refuse(REFUSED_TOO_LONG,
                  "it is longer than %d bytes, of which the compiler reads only the first %d",
                  INPUT_LIMIT, INPUT_LIMIT);
  }
  source = text;
  source_size = static_cast<int>(size);
  token_count = 0;
  comment_count = 0;
  if (!compile(source, source_size, &format_hooks)) {
    return refuse(REFUSED_NOT_COMPILING, "it does not compile: %s", error_line().c_str());
  }
  const int unread = unread_byte();
  if (unread >= 0) {
    return refuse(
        REFUSED_UNREAD,
        "the compiler stops reading before line %d, column %d (a word that starts with the byte "
        "0x7F ends the program)",
        line_feeds(0, unread) + 1, column_of(unread) + 1);
  }
  const std::string original_listing = listing;
  const std::string original_object = object;
  lay_out();
  if (overflow)
    return refuse(REFUSED_GROWS_TOO_LONG, "formatted, it would be longer than %d bytes",
                  INPUT_LIMIT);
  const bool compiled = compile(out, out_size, nullptr);
  if (!compiled || listing != original_listing || object != original_object) {
    return refuse(REFUSED_NOT_SAME,
                  "formatted, it would not compile to the same listing and a.obj");
  }
  FormatResult r{};
  r.formatted = true;
  r.text = out;
  r.size = out_size;
  r.changed =
      static_cast<std::size_t>(out_size) != size || (size > 0 && std::memcmp(out, text, size) != 0);
  return r;
}
