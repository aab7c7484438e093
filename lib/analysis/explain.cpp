/*
 * Turns the verdict of a stopped compiler run into a finding with notes and a hint. explain_error
 * adds the finding and chooses its advice by the exact text of the message. cause_of then searches
 * the findings already made for one that explains the stop, and clears the error's own hint when
 * it finds one, so it runs after explain_error and takes the index that call returned. Both also
 * take the Resync that resync_after computes. Much of the detail comes from walk_context, the
 * shared state the walk left at the error, so these calls belong before another run changes it.
 */
#include "lib/analysis/explain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compiler/symbol_table.h"
#include "core/io.h"
#include "core/tokenizer.h"
#include "lib/analysis/brackets.h"
#include "lib/analysis/findings.h"
#include "lib/analysis/names.h"
#include "lib/analysis/source.h"
#include "lib/analysis/walker.h"

namespace {

// The test is >= because the compiler can read on past the last byte, so the position of its last
// token may lie beyond source_size.
bool at_end(const CompilerVerdict& v) { return v.position >= source_size; }

// The whole text is compared, so each literal passed here must equal the compiler's message to the
// letter. With a differing one, explain_by_message takes no branch and the error gets no hint.
bool message_is(const CompilerVerdict& v, const char* m) { return std::strcmp(v.message, m) == 0; }

// The def that ended just before the error, when its last token was not its ")".
bool after_unclosed_def(const CompilerVerdict& v) {
  const WalkContext& w = walk_context;
  // All four conditions are needed: no form is being read, the last form was this def and not a
  // later let or enum, and its last token was something else than `)`. When `(def g` follows a def
  // that is still open, its `(` ends that def and the error falls on the word def, one token too
  // late to show the fault.
  return message_is(v, "expect (") && w.form_start < 0 && w.def_start >= 0 &&
         w.def_start == w.last_form_start && !w.def_end_is_close;
}

// The form the error interrupted: the one being read, or a def that took a wrong last token.
int interrupted_form(const CompilerVerdict& v) {
  if (walk_context.form_start >= 0) return walk_context.form_start;
  // No form counts as open here, but the real damage began at the def, so the def's start is
  // reported and not the token after it.
  if (after_unclosed_def(v)) return walk_context.def_start;
  return -1;
}

// The symbol of the token at fault; -1 when the table has no room for it.
int symbol_of(const char* text) {
  // intern leaves by ProgramExit when the table is full. Catching it here lets the checker go on
  // explaining, which matters because a full table is itself one of the errors explained.
  try {
    return intern(text);
  } catch (const ProgramExit&) {
    return -1;
  }
}

// Notes on the parentheses of [from, to): the "(" still open at to (when to is the end of
// the input or of the form) and the line that the indentation points at. Returns whether a
// "(" was left open.
bool note_brackets(int error, int from, int to, const char* where) {
  // Callers pass walk_context.form_start as it is, and it is negative when the error came between
  // two forms.
  if (from < 0) return false;
  const BracketScan scan = scan_brackets(from, to);
  // A null `where` leaves out this note but not the one on indentation. explain_redefine uses
  // that: it stops in the middle of a form, where an open `(` is normal and proves nothing.
  if (scan.innermost_open >= 0 && where != nullptr) {
    if (scan.open_count > 1) {
      add_note(error, scan.innermost_open,
               "this `(` is never closed %s (the innermost of %d "
               "lists still open there)",
               where, scan.open_count);
    } else {
      add_note(error, scan.innermost_open, "this `(` is never closed %s", where);
    }
  }
  if (scan.suspect_line >= 0) {
    add_note(error, scan.suspect_open,
             "the indentation suggests that this list ends before "
             "line %d: its `)` is probably missing there",
             place_of(scan.suspect_line).line);
  }
  // The result does not depend on `where` or on which notes were added; the heap-memory case uses
  // it to choose its hint.
  return scan.innermost_open >= 0;
}

void explain_expect_open(int e, const CompilerVerdict& v) {
  const WalkContext& w = walk_context;
  // This case goes first because the token at fault is only what followed the def's wrong last
  // token; judged by itself, it would get one of the misleading hints below.
  if (after_unclosed_def(v)) {
    const char* name = name_of(w.def_symbol);
    if (w.def_body_missing) {
      add_hint(e,
               "the def of `%s` at %s has no body: the `)` meant to close it was taken as the "
               "body, and the def ended at the token after it",
               name, at_text(w.def_start));
    } else if (w.def_end >= source_size) {
      add_note(e, w.def_start, "the def of `%s` is cut off by the end of the input", name);
      note_brackets(e, w.def_start, source_size, "before the end of the input");
      add_hint(e,
               "a form missing its `)` at the end of the input: count the parentheses of the "
               "last def");
    } else {
      if (!w.def_body_is_list) {
        char word[COMPILER_TOKEN_SIZE];
        // Leaves one byte for the terminating zero, so a body word longer than the buffer is cut
        // and not written past its end.
        const int n = std::min(token_length_at(w.def_body), COMPILER_TOKEN_SIZE - 1);
        std::memcpy(word, source_working + w.def_body, static_cast<std::size_t>(n));
        word[n] = '\0';
        add_note(e, w.def_body, "the body of `%s` is only the word %s", name, shown_token(word));
      }
      add_note(e, w.def_end, "the def of `%s` at %s ends here, at the token after its body", name,
               at_text(w.def_start));
      // A `(` in the first column is taken as the start of the next form, so a `)` is missing
      // before it. Any other token, or an indented `(`, looks like a second body expression, and
      // the advice is then to wrap the expressions in (do ...).
      if (source_working[w.def_end] == '(' && line_start_of(w.def_end) == w.def_end) {
        note_brackets(e, w.def_start, w.def_end, "before the next form");
        add_hint(e,
                 "the def of `%s` lacks a `)`: its body was still open when the next form "
                 "began, so that form's `(` ended it",
                 name);
      } else {
        add_hint(e,
                 "a def holds one body expression and then its `)`: wrap several expressions "
                 "in (do ...), and check that the body's parentheses close where you meant");
      }
    }
    return;
  }
  if (std::strcmp(v.token, ")") == 0) {
    if (w.last_form_start >= 0) {
      // The scan runs from the last form up to the stray `)`. If that form closed earlier, the
      // place where it first did is the likely mistake, as with one `)` too many in the middle of
      // a body.
      const BracketScan scan = scan_brackets(w.last_form_start, v.position);
      if (scan.first_closes >= 0) {
        add_note(e, scan.first_closes, "the form that starts at %s is closed here already",
                 at_text(w.last_form_start));
      }
    }
    add_hint(e,
             "this `)` closes nothing: remove it, or find the list before it that closes too "
             "early");
    return;
  }
  // The size is checked before three bytes are read. They come from source_original because parts
  // of the working copy may have been blanked after an earlier error.
  if (v.position == 0 && source_size >= 3 && source_original[0] == 0xEF &&
      source_original[1] == 0xBB && source_original[2] == 0xBF) {
    add_hint(e,
             "the file starts with a UTF-8 byte-order mark, which the compiler reads as a "
             "word: save the file without it");
    return;
  }
  add_hint(e,
           "only (def ...), (let ...) and (enum ...) stand at the top level: %s is outside "
           "every form",
           shown_token(v.token));
}

void explain_unknown_keyword(int e, const CompilerVerdict& v) {
  if (std::strcmp(v.token, "(") == 0) {
    add_hint(e, "a form starts with one `(`, followed by def, let or enum");
    return;
  }
  // Words other languages define functions and variables with.
  static const char* const elsewhere[][2] = {{"define", "def"},   {"defun", "def"},
                                             {"function", "def"}, {"fn", "def"},
                                             {"var", "let"},      {"global", "let"}};
  for (const auto& word : elsewhere) {
    if (std::strcmp(v.token, word[0]) == 0) {
      add_hint(e, "a form is (def ...), (let ...) or (enum ...): did you mean %s?", word[1]);
      return;
    }
  }
  static const char* const keywords[] = {"def", "let", "enum"};
  for (const char* k : keywords) {
    // The first keyword within distance 1 wins, so a token that is equally close to two of them is
    // told the earlier one in the array.
    if (name_distance(v.token, k) <= 1) {
      add_hint(e, "a form is (def ...), (let ...) or (enum ...): did you mean %s?", k);
      return;
    }
  }
  add_hint(e, "a form is (def ...), (let ...) or (enum ...)");
}

void explain_redefine(int e, const CompilerVerdict& v) {
  const int i = symbol_of(v.token);
  // At the end of the input the token is not a name the source wrote, so the open form is
  // explained instead of what the name means.
  if (at_end(v) || i < 0) {
    note_brackets(e, walk_context.form_start, source_size, "before the end of the input");
    add_hint(e, "the form is still open at the end of the input: it took the end as a name");
    return;
  }
  add_hint(e, "`%s` already names %s: let and enum take only names that mean nothing yet%s",
           name_of(i), meaning_text(i),
           symbol_table[i].kind == SYM_LOCAL
               ? "; a parameter or local keeps its name for the rest of the source, so declare "
                 "globals and constants above every def"
               : "");
  note_brackets(e, walk_context.form_start, v.position, nullptr);
}

void explain_local_not_in_frame(int e, const CompilerVerdict& v) {
  const int i = symbol_of(v.token);
  const int def = walk_context.current_def;
  // Without a symbol or a current def there is nothing to compare, and the error keeps only its
  // message.
  if (i < 0 || def < 0) return;
  add_hint(e,
           "`%s` is %s, and `%s` has only %d slot%s: a parameter or local keeps its meaning "
           "after its def; declare the name in this def, or rename it",
           name_of(i), slot_text(i), name_of(def), walk_context.current_slots,
           walk_context.current_slots == 1 ? "" : "s");
  // Tells what the name meant before a def took it over. If `n` is a global, an earlier def has a
  // parameter `n` and this def uses `n`, the note points at that parameter and says that `n` was
  // the global until then. Earlier kinds that were undefined or local are left out, since they
  // would explain nothing.
  const Word before = replaced_kind[i];
  if (before != SYM_UNDEFINED && before != SYM_LOCAL && declared_at[i] >= 0) {
    add_note(e, declared_at[i], "before this declaration, `%s` was %s", name_of(i),
             meaning_text(i, before, replaced_at[i]));
  }
}

void explain_by_message(int e, const CompilerVerdict& v) {
  if (message_is(v, "expect (")) {
    explain_expect_open(e, v);
  } else if (message_is(v, "unknown keyword")) {
    explain_unknown_keyword(e, v);
  } else if (message_is(v, "redefine global var") || message_is(v, "redefine enum name")) {
    explain_redefine(e, v);
  } else if (message_is(v, "expect number")) {
    add_hint(e, "enum takes a number first, then the names: (enum 0 red green blue)");
  } else if (message_is(v, "expect )")) {
    note_brackets(e, walk_context.form_start, source_size, "before the end of the input");
    add_hint(e, "a parameter or local list is still open at the end of the input");
  } else if (message_is(v, "too many slots")) {
    add_hint(e,
             "a def has at most 254 parameters and locals; keep more values in a block from "
             "new, or in globals");
  } else if (message_is(v, "local not in frame")) {
    explain_local_not_in_frame(e, v);
  } else if (message_is(v, "token too long")) {
    // The length is measured in the source at v.position, because v.token holds the token before
    // the long one.
    add_hint(e,
             "a token holds at most 79 bytes (a string's opening quote counts); this one has "
             "%d",
             token_length_at(v.position));
  } else if (message_is(v, "symtab overflow")) {
    // The lookup of main needs a place in the table too, so a source can fill it exactly and fail
    // only after its last form; 982 and 18 make 1000 names in all.
    add_hint(e,
             "a source has room for 982 names besides the 18 built-ins; every distinct word "
             "counts, undeclared ones too%s",
             v.looking_up_main ? ", and none was left for main" : "");
  } else if (message_is(v, "out of heap memory")) {
    // note_brackets stands last because it adds notes as it tests: they appear only when the input
    // ended inside a form.
    if (at_end(v) && walk_context.form_start >= 0 &&
        note_brackets(e, walk_context.form_start, source_size, "before the end of the input")) {
      add_hint(e,
               "out of heap memory at the end of the input nearly always means a missing `)`: "
               "the compiler reads on past the end until its heap is full");
    } else {
      add_hint(e, "the program needs more than 49997 Cells, the compiler's heap");
    }
  } else if (message_is(v, "out of memory")) {
    add_hint(e, "globals and string bytes take more than the 10000 Words of the data area");
  }
}

// The findings that can make the compiler stop further on, most telling first; the first
// three concern the whole file, the others the form the error interrupted.
constexpr FindingId causes[] = {
    F_UTF16,           F_NUL_BYTE,        F_INPUT_CUT,           F_CRLF,
    F_CARRIAGE_RETURN, F_BYTE_ORDER_MARK, F_VARIABLE_NOT_A_NAME, F_SYS_WITHOUT_NUMBER,
    F_BARE_NAMES,      F_UNCLOSED_STRING};
// Entries 0 to 5 of causes, F_UTF16 to F_BYTE_ORDER_MARK, count wherever they lie before the
// error; the later ones must also lie in the form concerned. Moving an entry across this border
// changes how it is matched.
constexpr int FILE_CAUSES = 6;

}  // namespace

int cause_of(const CompilerVerdict& v, const Resync& r, int error) {
  const int at = at_end(v) ? source_size : v.position;
  // The form the error interrupted, or the one before a stray token.
  const int last = walk_context.last_form_start;
  // With a stray token, r.from is the token itself. If the last form began at 40 and the token
  // stands at 90, the search starts at 40, so a fault inside that form is still found.
  const int from = last >= 0 && last < r.from ? last : r.from;
  // The outer loop goes by rank and the inner one by finding, so a more telling kind wins over one
  // that stands nearer to the error.
  for (int c = 0; c < static_cast<int>(sizeof causes / sizeof causes[0]); ++c) {
    for (int i = 0; i < finding_count; ++i) {
      const Finding& f = findings[i];
      // What stands after the place where the compiler stopped cannot have stopped it.
      if (f.kind != causes[c] || f.position > at) continue;
      if (c >= FILE_CAUSES && f.position < from) continue;
      // A cut input matters only when the compiler ran into the cut; an error before it has
      // another cause.
      if (f.kind == F_INPUT_CUT && !at_end(v)) continue;
      add_note(i, at, "this is why the compiler stops here, at line %d: %s", v.line, v.message);
      add_note(error, f.position, "the cause is the warning shown first: %s",
               finding_kinds[f.kind].title);
      if (error >= 0) findings[error].hint[0] = '\0';  // the cause's hint is the one that helps
      return i;
    }
  }
  return -1;
}

Resync resync_after(const CompilerVerdict& v) {
  int from = interrupted_form(v);
  if (from < 0) from = v.position < source_size ? v.position : source_size;
  const int next = next_form_line(from);
  // With the error's form at 120 and the next form line at 200, the result is {120, 200, 200}.
  // With no such line in a source of 500 bytes it is {120, 500, -1}: the rest is blanked and
  // reading ends.
  return {from, next >= 0 ? next : source_size, next};
}

int explain_error(const CompilerVerdict& v, const Resync& r, bool first) {
  const bool too_long = message_is(v, "token too long");
  // For a token that is too long, v.token is the one before it, and in the lookup of main the last
  // token is not at fault. Naming either would mislead, so `at` stays null.
  const char* at = at_end(v)                       ? "the end of the input"
                   : too_long || v.looking_up_main ? nullptr
                                                   : shown_token(v.token);
  const int shown = at_end(v) ? source_size : v.position;
  char text[FINDING_TEXT];
  if (at != nullptr) {
    std::snprintf(text, sizeof text, "%s (at %s)", v.message, at);
  } else {
    std::snprintf(text, sizeof text, v.looking_up_main ? "%s (when looking up `main`)" : "%s",
                  v.message);
  }
  const int e = add_finding(F_COMPILE_ERROR, shown, text);
  // Without a finding there is nothing to attach notes or a hint to.
  if (e < 0) return e;
  // The header names the file's line; the compiler's message names its own count.
  if (place_of(shown).line != v.line) {
    add_note(e, shown,
             "the compiler's message says line %d: it does not count the line feeds inside "
             "strings",
             v.line);
  }
  explain_by_message(e, v);
  if (first && r.resume >= 0) {
    add_note(e, r.resume,
             "after this error the checker reads on here, at the next line that "
             "starts with (def, (let or (enum; what it finds from here on is best effort");
  }
  return e;
}
