// Every kind of finding the checker reports, in one table: its stable ID (what --disable=ID
// and --werror=ID name, and what an editor shows), its severity, the guide's section that
// explains it, a title for the guide's list, the message (a printf format, filled in by the
// code that finds it) and the hint (a printf format without arguments; empty when the hint
// depends on the source, which the code then writes). The guide's list of every finding is
// this table as print_finding_table writes it; a unit test holds the two together.
#pragma once

// Keeps the checker's texts and the numbers that select them in step by expanding one row list
// twice: here into the constants of FindingId, and in the source file into the array
// finding_kinds. A constant is therefore the index of its own row. Code that finds something
// passes the constant along with the values for the message, and code that shows a finding reads
// the row back through the finding's kind. The rows use only the error and warning severities;
// SEVERITY_NOTE belongs to no row. The strings are literals, so nothing here is allocated or
// freed.
enum Severity { SEVERITY_ERROR, SEVERITY_WARNING, SEVERITY_NOTE };

// FINDING(constant, ID, severity, section, title, message, hint)
#define CHECKER_FINDINGS(FINDING)                                                                  \
  FINDING(F_COMPILE_ERROR, "compile-error", SEVERITY_ERROR, "5.4",                                 \
          "the compiler's error, with the token at fault", "%s", "")                               \
  FINDING(F_BYTE_ORDER_MARK, "byte-order-mark", SEVERITY_WARNING, "3.8",                           \
          "the file starts with a UTF-8 byte-order mark",                                          \
          "the file starts with a UTF-8 byte-order mark (the bytes EF BB BF), which the "          \
          "compiler reads as part of the first word",                                              \
          "save the file as UTF-8 without a byte-order mark")                                      \
  FINDING(F_CRLF, "crlf", SEVERITY_WARNING, "3.8", "the source has CRLF line ends",                \
          "the source has CRLF line ends (%d lines): a carriage return is an ordinary byte to "    \
          "the compiler, so a word before one is another name",                                    \
          "save the file with plain line feeds (LF) as line ends")                                 \
  FINDING(F_CARRIAGE_RETURN, "carriage-return", SEVERITY_WARNING, "3.8",                           \
          "a carriage return that does not end a line",                                            \
          "a carriage return (%d in the source): it is an ordinary byte to the compiler, part "    \
          "of a word",                                                                             \
          "save the file with plain line feeds (LF) as line ends")                                 \
  FINDING(F_UTF16, "utf-16", SEVERITY_WARNING, "3.8", "a source saved as UTF-16",                  \
          "the file is UTF-16 text (a byte 0 beside every character), but the compiler reads "     \
          "bytes: each 0 ends a word, and the first form is not what you wrote",                   \
          "save the file as UTF-8")                                                                \
  FINDING(F_NUL_BYTE, "nul-byte", SEVERITY_WARNING, "3.8", "a byte 0 in the source",               \
          "a byte 0 (%d in the source): the compiler ends the word there and reads on after it "   \
          "as if nothing stood between",                                                           \
          "remove the byte 0: a source is text")                                                   \
  FINDING(F_INPUT_CUT, "input-cut", SEVERITY_WARNING, "3.8",                                       \
          "the file is longer than the compiler reads",                                            \
          "the file has %ld bytes, but the compiler reads only the first %d: it ignores "          \
          "everything from here on",                                                               \
          "the checker, like the compiler, judges only those bytes; shorten the program")          \
  FINDING(F_END_MARK, "end-mark", SEVERITY_WARNING, "3.8",                                         \
          "a token that starts with the byte 0x7F",                                                \
          "a token that starts with the byte 0x7F ends the program: the compiler ignores "         \
          "everything from here on",                                                               \
          "0x7F is the mark the compiler puts behind the end of its input")                        \
  FINDING(F_LITERAL_BITS, "literal-bits", SEVERITY_WARNING, "3.1",                                 \
          "a number literal outside 0 to 16777215",                                                \
          "the literal `%s` keeps only its low 24 bits: it is %d", "")                             \
  FINDING(F_CONSTANT_BITS, "constant-bits", SEVERITY_WARNING, "3.1",                               \
          "an enum constant outside 0 to 16777215 used in an expression",                          \
          "the constant `%s` is %d, but in an expression it keeps only its low 24 bits: %d",       \
          "compute the value at run time instead, e.g. (- 0 1) for -1")                            \
  FINDING(F_CALL_BEFORE_DEF, "call-before-def", SEVERITY_WARNING, "3.2",                           \
          "a call of a function defined further down", "`%s` is called before its def at %s: %s",  \
          "")                                                                                      \
  FINDING(F_USED_BEFORE_DECLARED, "used-before-declared", SEVERITY_WARNING, "3.2",                 \
          "a global or constant used above its declaration",                                       \
          "`%s` is used before it is declared at %s: here it is undeclared and %s",                \
          "declare globals and constants at the top of the source")                                \
  FINDING(F_NAME_TAKEOVER, "name-takeover", SEVERITY_WARNING, "3.3",                               \
          "a def, parameter or local that takes a name over",                                      \
          "%s takes the name `%s` over from %s for the rest of the source", "")                    \
  FINDING(F_LEFTOVER_SLOT, "leftover-slot", SEVERITY_WARNING, "3.3",                               \
          "a parameter or local of an earlier def",                                                \
          "`%s` is not a parameter or local of `%s`: it is %s, left over", "")                     \
  FINDING(F_UNDECLARED, "undeclared", SEVERITY_WARNING, "3.4", "a name never declared",            \
          "`%s` is not declared: %s", "")                                                          \
  FINDING(F_UNDECLARED_HEAD, "undeclared-head", SEVERITY_WARNING, "3.4",                           \
          "an undeclared name at the head of a list",                                              \
          "`%s` is not declared: at the head of a list it stops the run with `unknown op`", "")    \
  FINDING(F_ARGUMENT_COUNT, "argument-count", SEVERITY_WARNING, "3.5",                             \
          "a call with another number of arguments than the function has parameters",              \
          "`%s` takes %d argument%s, this call passes %d", "")                                     \
  FINDING(F_BARE_CALL, "bare-call", SEVERITY_WARNING, "3.5",                                       \
          "a function's name alone, a call without arguments, of a function with parameters",      \
          "`%s` alone calls it without arguments, but it takes %d", "")                            \
  FINDING(F_UNEVALUATED, "unevaluated", SEVERITY_WARNING, "3.5",                                   \
          "operands of a built-in that are never evaluated",                                       \
          "`%s` evaluates %s: %s never evaluated", "")                                             \
  FINDING(F_VALUE_HEAD, "value-head", SEVERITY_WARNING, "3.5",                                     \
          "a variable or constant at the head of a list with elements",                            \
          "the head of this list is %s: the list yields its value, and the %d element%s after "    \
          "it %s never evaluated",                                                                 \
          "the head of a list is an operator, a form, sys or a function")                          \
  FINDING(F_MINUS_ONE_OPERAND, "minus-one-operand", SEVERITY_WARNING, "3.5",                       \
          "a minus with one operand", "(- x) is x minus 0, the value of x itself",                 \
          "write (- 0 x) for the negative of x")                                                   \
  FINDING(F_LIST_AT_HEAD, "list-at-head", SEVERITY_WARNING, "3.6", "a list at the head of a list", \
          "a list at the head of a list: this `(` is taken as a name, so the inner list's "        \
          "elements belong to the outer one",                                                      \
          "the head of a list is an operator, a form, sys or a function name, never a list")       \
  FINDING(F_EMPTY_LIST, "empty-list", SEVERITY_WARNING, "3.6", "`()` inside an expression",        \
          "`()` inside an expression: the `)` is taken as the head of a list, which goes on to "   \
          "the next `)`",                                                                          \
          "() is an empty list only as a parameter or local list; in an expression write 0")       \
  FINDING(F_LITERAL_HEAD, "literal-head", SEVERITY_WARNING, "3.6",                                 \
          "a number or a string at the head of a list",                                            \
          "%s at the head of a list: the run stops here with `unknown op`",                        \
          "the head of a list is an operator, a form, sys or a function name")                     \
  FINDING(F_DEF_END, "def-end", SEVERITY_WARNING, "3.6", "a def that a token other than `)` ends", \
          "the def of `%s` ends here, at the token after its body, not at a `)`",                  \
          "a def holds one body expression and then its `)`: wrap several in (do ...)")            \
  FINDING(F_VARIABLE_NOT_A_NAME, "variable-not-a-name", SEVERITY_WARNING, "3.6",                   \
          "set, setv or vec followed by something else than a name",                               \
          "%s takes the name of a variable right after it; here it takes %s as that name", "")     \
  FINDING(F_VARIABLE_NOT_A_VARIABLE, "variable-not-a-variable", SEVERITY_WARNING, "3.6",           \
          "set, setv or vec on a function, a constant or a built-in",                              \
          "%s on %s uses the data Word %d, not a variable", "")                                    \
  FINDING(F_UNCLOSED_STRING, "unclosed-string", SEVERITY_WARNING, "3.6",                           \
          "a string without its closing double quote",                                             \
          "this string has no closing double quote: it runs to the end of the input",              \
          "a string ends at the next double quote; it cannot contain one")                         \
  FINDING(F_SYS_WITHOUT_NUMBER, "sys-without-number", SEVERITY_WARNING, "3.7",                     \
          "sys followed by something else than a number",                                          \
          "sys takes the number of a system call right after it; %s is read as 0, and the run "    \
          "stops here with `undef sys`",                                                           \
          "")                                                                                      \
  FINDING(F_SYS_NUMBER_READ_AS, "sys-number-read-as", SEVERITY_WARNING, "3.7",                     \
          "a system-call number with something after its digits",                                  \
          "the system-call number %s is read as %d", "")                                           \
  FINDING(F_UNDEFINED_SYS, "undefined-sys", SEVERITY_WARNING, "3.7",                               \
          "a system-call number that no system call has",                                          \
          "there is no system call %d: the run stops here with `undef sys`",                       \
          "the system calls are 1, 2, 3, 9, 10, 11, 12 and 13")                                    \
  FINDING(F_BARE_NAMES, "bare-names", SEVERITY_WARNING, "4.2",                                     \
          "a def's parameter or local list written without its parentheses",                       \
          "the %s of `%s` are not in parentheses: the name `%s` alone is the whole list", "")      \
  FINDING(F_NO_SUCH_OPERATOR, "no-such-operator", SEVERITY_WARNING, "4.4",                         \
          "an operator the language does not have (%, >=, <=, !=, and, or, not)",                  \
          "the language has no operator `%s`: at the head of a list it stops the run with "        \
          "`unknown op`",                                                                          \
          "")                                                                                      \
  FINDING(F_LET_NUMBER, "let-number", SEVERITY_WARNING, "2.3",                                     \
          "a number in a let, meant as the global's value",                                        \
          "let takes only names: this declares a second global, named `%s`, and `%s` starts "      \
          "as 0",                                                                                  \
          "")                                                                                      \
  FINDING(F_STRING_AS_NUMBER, "string-as-number", SEVERITY_WARNING, "2.6",                         \
          "a string printed by sys 1, 2 or 10, or used in arithmetic",                             \
          "a string's value is the index of its first byte in the data area: %s", "")              \
  FINDING(F_READ_WITHOUT_LOAD, "read-without-load", SEVERITY_WARNING, "2.7",                       \
          "(sys 3) in a source that never calls (sys 11)",                                         \
          "(sys 3) reads a token of the input that (sys 11) loads, and this source never calls "   \
          "(sys 11): every token it reads is empty",                                               \
          "call (sys 11) once before the first (sys 3), and again when (sys 3) yields an empty "   \
          "token")                                                                                 \
  FINDING(F_ALWAYS_RECURSES, "always-recurses", SEVERITY_WARNING, "4.8",                           \
          "a function that calls itself on every path",                                            \
          "`%s` calls itself whatever its arguments: no path returns, and the run stops with a "   \
          "stack overflow",                                                                        \
          "")                                                                                      \
  FINDING(F_WHILE_UNCHANGED, "while-unchanged", SEVERITY_WARNING, "2.4",                           \
          "a while whose condition nothing in the loop can change",                                \
          "nothing in this while changes its condition %s: the loop runs never or forever",        \
          "set the condition's name in the loop, or end the loop with (sys 13)")                   \
  FINDING(F_NO_MAIN, "no-main", SEVERITY_WARNING, "4.2", "a source without a def of `main`",       \
          "there is no def of `main`: the program compiles and runs, but does nothing", "")        \
  FINDING(F_MISSPELT_MAIN, "misspelt-main", SEVERITY_WARNING, "4.2",                               \
          "a def of a name close to `main`, but none of `main`",                                   \
          "there is no def of `main`, only of `%s`: the program compiles and runs, but does "      \
          "nothing",                                                                               \
          "the run starts at the function named exactly main")

// Reduces a row to its first argument and a comma: the row that begins with F_CRLF, "crlf" becomes
// just `F_CRLF,`. The variadic part takes the other six arguments whatever they are, so a field
// added to the rows needs no change here, though it does need one in CHECKER_FINDING_ROW and
// FindingKind. Commas inside the quoted texts do not split arguments. Each line of the list but
// the last must end in a backslash, and a `//` comment cannot stand inside it: the backslash would
// carry the comment on into the following row.
#define CHECKER_FINDING_ENUM(constant, ...) constant,
// No constant is given a value, so they count up from 0 in row order: F_COMPILE_ERROR is 0,
// F_BYTE_ORDER_MARK 1, F_CRLF 2. FINDING_KIND_COUNT must stay last, since that is what makes it
// the number of rows; it sizes the array and ends the search by ID, and it is not a kind itself. A
// row inserted in the middle shifts all constants after it, which is harmless to code that uses
// the names, but a number stored outside the program would then mean another kind. Use the ID for
// that.
enum FindingId { CHECKER_FINDINGS(CHECKER_FINDING_ENUM) FINDING_KIND_COUNT };
#undef CHECKER_FINDING_ENUM

// One row of the table, filled by position and not by field name. The order of the fields must
// match the order in CHECKER_FINDING_ROW, and the compiler catches only part of a mistake:
// severity has a type of its own, but the five others are all strings, so title and message could
// trade places without a complaint. The struct holds what is the same for every finding of a kind;
// the position, the filled-in message and the notes belong to the single Finding.
struct FindingKind {
  // Must be unique, and nothing checks that when the table is compiled. Two rows with the same
  // constant are rejected by the enum, but with two equal IDs finding_kind_of returns the first
  // row and the second can no longer be reached by its ID. The comparison is exact: "crlf" gives
  // 2, while "CRLF" gives -1. Lower-case words joined by hyphens also fit the backticks that
  // print_finding_table puts around the ID.
  const char* id;
  // The severity the kind has in the table. print_finding_table knows two words for it, error and
  // warning, and writes the second for everything that is not SEVERITY_ERROR, so a row with
  // another severity would need a change there too.
  Severity severity;
  // Kept as text and printed as it stands, so it is never compared or sorted as a number. Several
  // kinds may share a section, as the byte-level ones share "3.8".
  const char* section;
  // A short phrase without a capital or a full stop, because cause_of sets it after a colon in a
  // note. There it is an argument for %s, and print_finding_table writes it as plain text, so a
  // single percent sign is fine, as in the title of no-such-operator; the title must not be used
  // as a format itself. It also fills a cell of a Markdown table, where a vertical bar would split
  // the cell and a line feed would end the row.
  const char* title;
  // The conversions must agree in number, order and type with the values passed by the code that
  // reports the kind: explain_error passes one string for the "%s" of compile-error, while
  // input-cut needs a long and then an int. The format is not a literal at the place of the call,
  // so a compiler's usual format check cannot be relied on to catch a mismatch; change the row and
  // its callers together. As an example of a filled message, the literal 16777217 is one more than
  // 24 bits can count, so literal-bits says that it is 1.
  const char* message;
  // Being a format, it needs %% for a percent sign, and having no arguments it must hold no other
  // conversion. Advice that names something in the source cannot be written here: such a row has
  // "", never a null pointer, and the reporting code supplies the hint, as the explain functions
  // do for compile-error through add_hint. A finding's hint is separate from this one: cause_of
  // empties the hint of a single finding and leaves the table as it is.
  const char* hint;
};

// The extern is needed because a const array at namespace scope is otherwise private to its source
// file; the definition gets its outside linkage from seeing this declaration first. Index it with
// a FindingId below FINDING_KIND_COUNT, and check the result of finding_kind_of before using it as
// an index, since -1 stands for an unknown ID. Size and contents come from the same list, so no
// row is left empty. The table is constant and can be read at any time without setup.
extern const FindingKind finding_kinds[FINDING_KIND_COUNT];

// The kind whose ID is id, or -1.
int finding_kind_of(const char* id);

// The guide's list of every finding: a Markdown table, one row per kind, through core/io.
void print_finding_table();
