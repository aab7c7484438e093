/*
 * Turns symbols into the phrases used in messages and finds the declared name nearest to a
 * misspelt one. The arrays run parallel to symbol_table and carry what the table itself does not
 * keep, and names_reset must clear them before a new source is walked. The text functions return
 * static buffers used in turn, and they build on each other: meaning_text calls slot_text, and
 * both call name_of and at_text.
 */
#include "lib/analysis/names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/symbol_table.h"
#include "lib/analysis/findings.h"

int declared_at[SYMBOL_LIMIT];
Word replaced_kind[SYMBOL_LIMIT];
int replaced_at[SYMBOL_LIMIT];
int slot_owner[SYMBOL_LIMIT];

// Fills the usual edit distance table, where d[i][j] is the cost of turning the first i letters of
// a into the first j of b. Neither name may be longer than NAME_SIZE, the size of the table.
int name_distance(const char* a, const char* b) {
  const int n = static_cast<int>(std::strlen(a));
  const int m = static_cast<int>(std::strlen(b));
  static int d[NAME_SIZE + 1][NAME_SIZE + 1];
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  for (int i = 0; i <= n; ++i) d[i][0] = i;
  for (int j = 0; j <= m; ++j) d[0][j] = j;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= m; ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // Two neighbouring letters swapped count as one edit.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  // Letters match without case, so "Foo" and "foo" reach 0 in the table; the result is raised to 1
  // to keep 0 for names that are identical.
  return d[n][m] == 0 && std::strcmp(a, b) != 0 ? 1 : d[n][m];
}

const char* name_of(int symbol) {
  // A control byte grows to four characters, such as \x0D, hence the factor 4. Eight buffers let a
  // message hold several names while slot_text asks for another.
  static char texts[8][NAME_SIZE * 4];
  static int next = 0;
  char* s = texts[next];
  next = (next + 1) % 8;
  std::size_t n = 0;
  for (const char* p = symbol_table[symbol].name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7F) {
      s[n++] = static_cast<char>(c);
    } else {
      n += static_cast<std::size_t>(std::snprintf(s + n, sizeof texts[0] - n, "\\x%02X", c));
    }
  }
  s[n] = '\0';
  return s;
}

// -1 means "no position" or "no owner", since 0 is a valid position and a valid symbol.
void names_reset() {
  for (int i = 0; i < SYMBOL_LIMIT; ++i) {
    declared_at[i] = -1;
    replaced_kind[i] = SYM_UNDEFINED;
    replaced_at[i] = -1;
    slot_owner[i] = -1;
  }
}

const char* slot_text(int symbol) {
  static char texts[4][FINDING_TEXT / 2];
  static int next = 0;
  char* s = texts[next];
  next = (next + 1) % 4;
  const char* where = declared_at[symbol] >= 0 ? at_text(declared_at[symbol]) : "?";
  if (slot_owner[symbol] >= 0) {
    std::snprintf(s, sizeof texts[0], "slot %d of `%s` (declared at %s)",
                  symbol_table[symbol].value, name_of(slot_owner[symbol]), where);
  } else {
    std::snprintf(s, sizeof texts[0], "slot %d (declared at %s)", symbol_table[symbol].value,
                  where);
  }
  return s;
}

const char* meaning_text(int symbol, Word kind, int position) {
  static char texts[4][FINDING_TEXT / 2];
  static int next = 0;
  char* s = texts[next];
  next = (next + 1) % 4;
  const char* name = name_of(symbol);
  // A negative position gives an empty string, so at_text is not asked for a place that does not
  // exist.
  const char* where = position >= 0 ? at_text(position) : "";
  switch (kind) {
    case SYM_OPERATOR:
    case SYM_ACCESS:
    case SYM_SYSCALL:
      std::snprintf(s, sizeof texts[0], "the built-in `%s`", name);
      break;
    case SYM_FUNCTION:
      std::snprintf(s, sizeof texts[0], "the function `%s` (defined at %s)", name, where);
      break;
    case SYM_GLOBAL:
      std::snprintf(s, sizeof texts[0], "the global `%s` (declared at %s)", name, where);
      break;
    case SYM_ENUM:
      std::snprintf(s, sizeof texts[0], "the constant `%s` (declared at %s)", name, where);
      break;
    case SYM_LOCAL:
      std::snprintf(s, sizeof texts[0], "`%s`, %s", name, slot_text(symbol));
      break;
    default:
      std::snprintf(s, sizeof texts[0], "the undeclared name `%s`", name);
      break;
  }
  return s;
}

const char* meaning_text(int symbol) {
  return meaning_text(symbol, symbol_table[symbol].kind, declared_at[symbol]);
}

// A name of up to 4 letters may differ by one edit, a longer one by two. For "cuont" the limit is
// 2, and "count" is one swap away. Among equally close names the one earliest in the symbol table
// wins.
int closest_name(const char* name, unsigned mask) {
  if (name[0] >= '0' && name[0] <= '9') return -1;  // a mistyped number, not a misspelt name
  const int length = static_cast<int>(std::strlen(name));
  const int limit = length <= 4 ? 1 : 2;
  int best = -1;
  // Starting one above the limit makes the single test d < best_distance enforce the limit as
  // well.
  int best_distance = limit + 1;
  for (int i = 0; i < symbol_count; ++i) {
    const SymbolEntry& e = symbol_table[i];
    if ((mask & (1u << e.kind)) == 0 || std::strcmp(e.name, name) == 0) continue;
    const int other = static_cast<int>(std::strlen(e.name));
    // Each insertion or deletion changes the length by one, so the distance is at least the
    // difference in length and the costly table can be skipped.
    if (std::abs(other - length) > limit) continue;
    const int d = name_distance(name, e.name);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}
