// The tools' reader of "a.obj" (lib/objview/object_reader.h): for each file it must reach the
// vm loader's verdict (the vm's own loader runs on the same file beside it), and name the first
// problem at the right line, column and field.
#include "lib/objview/object_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/io.h"
#include "tests/support/harness.h"
#include "vm/driver.h"
#include "vm/messages.h"

namespace {

// Handed to capture_run as the function to run. The reset comes first because the table calls this
// once per row in one process, and a row must start from a fresh vm, whatever the row before it
// loaded or stopped on.
void load_only() {
  vm_reset();
  vm_load();
}

// What the vm's loader and driver print for the a.obj in the current directory, before any
// evaluation: "" when it loads, else the error line.
std::string loader_verdict() { return capture_run(load_only, ""); }

// One file and the verdicts expected of both readers. The two need not match: rows about the
// symbol section have a line but a null vm_message, since the reader refuses the file there while
// the vm still loads it. For example "kind 0" is a problem at 6:6, yet the loader must print
// nothing.
struct ReaderCase {
  const char* what;
  const char* file;
  Word line;  // 0: the file reads well
  // Counted from 1, and not compared when line is 0. Where the file ends too early it is the place
  // just after the last byte: for the file "8" the missing last_cell is reported at column 2.
  Word column;
  // Cell records and symbol entries are numbered from 1, data Words from 0. In "data Word past
  // memory" the last Cell is at 109996, so the data starts at 109998 and its third Word, called
  // data Word 2, lands at 110000.
  const char* text;        // the problem's text, field and all
  const char* vm_message;  // the vm's error; nullptr when the vm loads the file
};

// clang-format off
const ReaderCase reader_cases[] = {
  {"empty program", "0 0\n0\n\n0\n", 0, 0, "", nullptr},
  {"all on one line, tabs", "8 8 2 1 16 42 0\t4 1 20 1 2 6 0 0 4 0 8 1 19 0 6 1 0 2 18 g 8 0 0 0 19 main 3 8 0 0", 0, 0, "", nullptr},
  {"carriage returns", "8 8\r\n2 1 16 42 0\r\n4 1 20 1 2\r\n6 0 0 4 0\r\n8 1 19 0 6\r\n1\r\n0 \r\n\r\n1\r\n19 main 3 8 0 0\r\n", 0, 0, "", nullptr},
  {"empty file", "", 1, 1, "header, root: the file ends before it", MSG_BAD_OBJECT},
  {"no last_cell", "8", 1, 2, "header, last_cell: the file ends before it", MSG_BAD_OBJECT},
  {"not a number", "8 x8", 1, 3, "header, last_cell: \"x8\" is not a number", MSG_BAD_OBJECT},
  {"outside a Word", "2147483648 0", 1, 1, "header, root: 2147483648 is outside a Word", MSG_BAD_OBJECT},
  {"a sign alone", "0 0\n-\n", 2, 1, "data section, count: \"-\" is not a number", MSG_BAD_OBJECT},
  {"record ends early", "4 4\n2 1 16 5 0\n4 1 20", 3, 7, "cell record 2, operand: the file ends before it", MSG_BAD_OBJECT},
  {"atom flag 2", "4 4\n2 1 16 5 0\n4 2 20 1 2\n0\n\n0\n", 3, 3, "cell record 2, atom flag: 2 is neither 0 nor 1", MSG_BAD_OBJECT},
  {"opcode 128", "4 4\n2 1 16 5 0\n4 1 128 1 2\n0\n\n0\n", 3, 5, "cell record 2, opcode: 128 is outside 0 to 127", MSG_BAD_OBJECT},
  {"opcode -1", "2 2\n2 0 -1 5 0\n0\n\n0\n", 2, 5, "cell record 1, opcode: -1 is outside 0 to 127", MSG_BAD_OBJECT},
  {"address below memory", "2 2\n-2 1 16 5 0\n0\n\n0\n", 2, 1, "cell record 1, address: -2 is outside memory (0 to 109999)", MSG_OUT_OF_BOUND},
  {"cdr past memory", "0 109999\n109999 1 16 5 0\n0\n\n0\n", 2, 1, "cell record 1, address: 109999 leaves no room for the cdr (memory ends at 109999)", MSG_OUT_OF_BOUND},
  {"data Word past memory", "0 109996\n109996 1 16 5 0\n3\n1 2 3\n0\n", 4, 5, "data Word 2: lands at memory index 110000, outside memory (0 to 109999)", MSG_OUT_OF_BOUND},
  {"data ends early", "0 0\n3\n1 2", 3, 4, "data Word 2: the file ends before it", MSG_BAD_OBJECT},
  {"no room for the token area", "0 99990\n99990 1 16 5 0\n3\n1 2 3\n0\n", 3, 1, "data section, count: the data ends at memory index 99995, leaving no room for the token area (the heap ends at 99995)", MSG_OUT_OF_MEMORY},
  {"odd token area at the limit", "0 99912\n99912 1 16 5 0\n1\n7\n0\n", 3, 1, "data section, count: the data ends at memory index 99915, leaving no room for the token area (the heap ends at 99995)", MSG_OUT_OF_MEMORY},
  {"even token area at the limit", "0 99912\n99912 1 16 5 0\n2\n7 8\n0\n", 0, 0, "", nullptr},
  {"no symbol section", "0 0\n0\n\n", 4, 1, "symbol section, count: the file ends before it", nullptr},
  {"symbol count too large", "0 0\n0\n\n985\n", 4, 1, "symbol section, count: 985 is outside 0 to 984", nullptr},
  {"index below 16", "0 0\n1\n0 \n\n1\n15 g 8 0 0 0\n", 6, 1, "symbol entry 1, index: 15 is outside 16 to 999", nullptr},
  {"the last index of the table, 999", "0 0\n1\n0 \n\n1\n999 g 8 0 0 0\n", 0, 0, "", nullptr},
  {"index past the table, 1000", "0 0\n1\n0 \n\n1\n1000 g 8 0 0 0\n", 6, 1, "symbol entry 1, index: 1000 is outside 16 to 999", nullptr},
  {"index far past the table", "0 0\n1\n0 \n\n1\n65552 g 8 0 0 0\n", 6, 1, "symbol entry 1, index: 65552 is outside 16 to 999", nullptr},
  {"indices not ascending", "0 0\n2\n0 \n0\n2\n19 g 8 0 0 0\n18 h 8 1 0 0\n", 7, 1, "symbol entry 2, index: 18 is not above the index before it, 19", nullptr},
  {"an index listed twice", "0 0\n2\n0 \n0\n2\n18 g 8 0 0 0\n18 h 8 1 0 0\n", 7, 1, "symbol entry 2, index: 18 is not above the index before it, 18", nullptr},
  {"kind of a local", "0 0\n1\n0 \n\n1\n18 g 2 1 0 0\n", 6, 6, "symbol entry 1, kind: 2 is neither 3 (function) nor 8 (global)", nullptr},
  {"kind 0", "0 0\n1\n0 \n\n1\n18 g 0 0 0 0\n", 6, 6, "symbol entry 1, kind: 0 is neither 3 (function) nor 8 (global)", nullptr},
  {"kind 4", "0 0\n1\n0 \n\n1\n18 g 4 0 0 0\n", 6, 6, "symbol entry 1, kind: 4 is neither 3 (function) nor 8 (global)", nullptr},
  {"kind 5", "0 0\n1\n0 \n\n1\n18 g 5 0 0 0\n", 6, 6, "symbol entry 1, kind: 5 is neither 3 (function) nor 8 (global)", nullptr},
  {"kind 9", "0 0\n1\n0 \n\n1\n18 g 9 0 0 0\n", 6, 6, "symbol entry 1, kind: 9 is neither 3 (function) nor 8 (global)", nullptr},
  {"function value not a fun", "2 2\n2 1 16 5 0\n0\n\n1\n18 main 3 2 0 0\n", 6, 11, "symbol entry 1, value: 2 is not the Node of a function", nullptr},
  {"function value beside the Cells", "0 0\n0\n\n1\n18 main 3 -1 0 0\n", 5, 11, "symbol entry 1, value: -1 is not the Node of a function", nullptr},
  {"slots unlike the fun", "2 2\n2 1 19 515 0\n0\n\n1\n18 f 3 2 2 4\n", 6, 10, "symbol entry 1, param_count: 2 parameters and 4 slots, but the function's fun says 2 and 3", nullptr},
  {"global beyond the data", "0 0\n1\n0 \n\n1\n18 g 8 1 0 0\n", 6, 8, "symbol entry 1, value: 1 is not a data index below the data count, 1", nullptr},
  {"global with parameters", "0 0\n1\n0 \n\n1\n18 g 8 0 1 0\n", 6, 10, "symbol entry 1, param_count: a global has 0 parameters and 0 slots, not 1 and 0", nullptr},
  {"global with slots", "0 0\n1\n0 \n\n1\n18 g 8 0 0 2\n", 6, 10, "symbol entry 1, param_count: a global has 0 parameters and 0 slots, not 0 and 2", nullptr},
  {"global with a negative slot count", "0 0\n1\n0 \n\n1\n18 g 8 0 0 -1\n", 6, 10, "symbol entry 1, param_count: a global has 0 parameters and 0 slots, not 0 and -1", nullptr},
  {"a name listed twice", "0 0\n2\n0 \n0\n2\n18 g 8 0 0 0\n19 g 8 1 0 0\n", 7, 4, "symbol entry 2, name: g is listed twice", nullptr},
  {"a name of 80 bytes", "0 0\n1\n0 \n\n1\n18 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 8 0 0 0\n", 6, 4, "symbol entry 1, name: 80 bytes, more than a name holds (79)", nullptr},
  {"no name", "0 0\n0\n\n1\n18", 5, 3, "symbol entry 1, name: the file ends before it", nullptr},
  {"text after the section", "0 0\n0\n\n0\nmore\n", 5, 1, "after the symbol section: more text follows the last entry", nullptr},
};
// clang-format on

TEST(ObjectReader, NamesTheFirstProblemAndAgreesWithTheLoader) {
  // Both readers find the file under the relative name a.obj, so the rows share one temporary
  // directory and each row overwrites the file of the row before.
  TempDir dir;
  for (const ReaderCase& c : reader_cases) {
    SCOPED_TRACE(c.what);
    write_file("a.obj", c.file);
    const bool read = read_object("a.obj");
    // Refers to the global result that read_object fills in, so it describes this row only until
    // the next read.
    const ObjectProblem& p = object_info.problem;
    if (c.line == 0) {
      EXPECT_TRUE(read) << p.line << ":" << p.column << ": " << p.text;
    } else {
      // Not an ASSERT, so the loader's verdict below is still checked for this row and the later
      // rows still run.
      EXPECT_FALSE(read);
      EXPECT_EQ(p.line, c.line);
      EXPECT_EQ(p.column, c.column);
      EXPECT_STREQ(p.text, c.text);
      // STREQ compares the characters and also takes null pointers: two nulls match, a null and a
      // text do not. A row that the vm loads therefore requires the reader to leave vm_message
      // null.
      EXPECT_STREQ(p.vm_message, c.vm_message);
    }
    // Runs for good and bad rows alike. A null vm_message expects no output at all; MSG_BAD_OBJECT
    // expects "error: bad object file" and a line end.
    EXPECT_EQ(loader_verdict(),
              c.vm_message == nullptr ? "" : "error: " + std::string(c.vm_message) + "\n");
  }
}

TEST(ObjectReader, KeepsTheHeaderTheImageAndTheNames) {
  TempDir dir;
  // The worked example of the format: g at data index 0, main at Node 8.
  write_file("a.obj",
             "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n\n2\n"
             "18 g 8 0 0 0\n19 main 3 8 0 0\n");
  // Stops here on failure, because the fields below mean something only after a successful read.
  ASSERT_TRUE(read_object("a.obj"));
  EXPECT_EQ(object_info.root, 8);
  EXPECT_EQ(object_info.last_cell, 8);
  EXPECT_EQ(object_info.first_cell, 2);
  // The file holds no count of records: they run from Cell 2 to last_cell 8 in steps of 2, which
  // makes (8 - 2) / 2 + 1 = 4.
  EXPECT_EQ(object_info.cell_records, 4);
  // The last Cell takes two Words, its car at 8 and its cdr at 9, so the data begins at last_cell
  // + 2.
  EXPECT_EQ(object_info.data_base, 10);
  EXPECT_EQ(object_info.data_count, 1);
  EXPECT_EQ(object_info.loaded_heap_top, 92);  // 11, then 80 for the token area, then even
  // The empty line after the data counts, while the line end that closes the file does not start a
  // twelfth line.
  EXPECT_EQ(object_info.lines, 11);
  ASSERT_EQ(object_info.symbol_count, 2);
  EXPECT_STREQ(function_name(8), "main");
  // 10 is the address of g's Word, data_base 10 plus its data index 0.
  EXPECT_EQ(function_name(10), nullptr);  // g is a global, not a function
  EXPECT_TRUE(is_function_node(8));
  // Cell 6 has atom flag 0: its car is the Node 4, not a fun.
  EXPECT_FALSE(is_function_node(6));
  // The top bit is the atom flag, the next seven the opcode and the low 24 the operand: 0x80 with
  // 19 (0x13) gives 0x93. The cast is needed because the constant is above the largest signed
  // 32-bit value.
  EXPECT_EQ(object_image[8], static_cast<Word>(0x93000000u));  // fun 0, not linked
  // The cdr of Cell 6, which ends its list.
  EXPECT_EQ(object_image[7], 0);
}

TEST(ObjectReader, ReadsAFileThatCannotSeek) {
  TempDir dir;
  // A pipe holds the file: the reader copies it first and still counts lines and columns.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "0 0\n0\n\nzz\n";
  // Nothing reads the pipe yet, so the text must fit in the pipe's buffer or this write would
  // block; it is 10 bytes. The write end is closed next, because a reader sees the end of the file
  // only once no writer is left.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  // Names the open read end as a path, since read_object takes one. The descriptor has to stay
  // open until the read is over.
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  EXPECT_FALSE(read_object(path.c_str()));
  ::close(fds[0]);
  EXPECT_EQ(object_info.problem.line, 4);
  EXPECT_STREQ(object_info.problem.text, "symbol section, count: \"zz\" is not a number");
}

// Lines and columns stay right across the blocks that the reader reads at a time, wherever a
// block's end cuts a number, a run of white space or a line end.
TEST(ObjectReader, CountsLinesAndColumnsAcrossBlocks) {
  TempDir dir;
  const int count = 20000;  // of 9 bytes each: more than two blocks of 64 KB
  // Each leading space moves all the Words one byte on against the block ends, and 12 shifts cover
  // more than the 9 bytes of one Word. With a block ending at byte 65536, shift 6 cuts just after
  // the line end of Word 7279 and shift 7 just before it.
  for (int shift = 0; shift < 12; ++shift) {
    SCOPED_TRACE(shift);
    std::string data = "0 0\n" + std::to_string(count) + "\n" + std::string(shift, ' ');
    // Both forms are 9 bytes, so the offsets stay regular. Every seventh Word ends a line; the
    // last one, k = 19999, does not (19999 % 7 is 0), so the data ends in a space.
    for (int k = 0; k < count; ++k) data += k % 7 == 6 ? "-1234567\n" : "+0000042 ";
    // The line on which the next byte after the text would stand: the line ends so far, plus 1.
    const auto line_of = [](const std::string& text) {
      return static_cast<Word>(std::count(text.begin(), text.end(), '\n')) + 1;
    };
    // The column of that same next byte. After "0 0\nab" it is 6 - (3 + 1) + 1 = 3. Without a line
    // end, rfind gives npos, and npos + 1 wraps to 0, so the whole size counts.
    const auto column_of = [](const std::string& text) {
      return static_cast<Word>(text.size() - (text.rfind('\n') + 1)) + 1;
    };

    // The line end closes the last data line, and the 1 is the symbol count, so the entry starts
    // at column 1 of the next line.
    const std::string before_entry = data + "\n1\n";
    write_file("a.obj", before_entry + "18 g 8 0 0 0\n");
    ASSERT_TRUE(read_object("a.obj")) << object_info.problem.text;
    EXPECT_EQ(object_info.symbols[0].line, line_of(before_entry));
    EXPECT_EQ(object_info.lines, line_of(before_entry));
    EXPECT_EQ(object_info.data_count, count);

    // The entry has no line end here, so the stray x follows on the same line, at column 14.
    const std::string before_bad = before_entry + "18 g 8 0 0 0 ";
    write_file("a.obj", before_bad + "x");
    ASSERT_FALSE(read_object("a.obj"));
    EXPECT_EQ(object_info.problem.line, line_of(before_bad));
    EXPECT_EQ(object_info.problem.column, column_of(before_bad));
    EXPECT_STREQ(object_info.problem.text,
                 "after the symbol section: more text follows the last entry");

    // Drops the last Word, number 19999, while the count still promises 20000. What remains ends
    // with the line end of Word 19998, so column_of gives 1 and the two spaces put x12 at column
    // 3.
    const std::string before_word = data.substr(0, data.size() - 9);
    write_file("a.obj", before_word + "  x12");
    ASSERT_FALSE(read_object("a.obj"));
    EXPECT_EQ(object_info.problem.line, line_of(before_word));
    EXPECT_EQ(object_info.problem.column, column_of(before_word) + 2);
    EXPECT_STREQ(object_info.problem.text, "data Word 19999: \"x12\" is not a number");
  }
}

TEST(ObjectReader, FormatsAProblemWithPathLineAndColumn) {
  TempDir dir;
  // The file also breaks off after this record, but the opcode comes earlier and is the problem
  // reported.
  write_file("a.obj", "4 4\n2 1 16 5 0\n4 1 200 1 2\n");
  ASSERT_FALSE(read_object("a.obj"));
  // The extra 128 bytes leave room for what is put around the problem's text: path, line, column
  // and the vm's message.
  char text[PROBLEM_TEXT_SIZE + 128];
  // The path is only printed, not opened: the file read was a.obj, and the problem itself comes
  // from object_info.
  format_problem("x/a.obj", text, sizeof text);
  EXPECT_STREQ(text,
               "x/a.obj:3:5: cell record 2, opcode: 200 is outside 0 to 127 (vm: \"error: bad "
               "object file\")\n");
  // A file that cannot be opened has no position, so the line and column are left out and the
  // system's reason is given instead. The vm's message still says a.obj, whatever path was asked
  // for.
  ASSERT_FALSE(read_object("missing"));
  format_problem("missing", text, sizeof text);
  EXPECT_STREQ(text,
               "missing: cannot be opened: No such file or directory (vm: \"error: cannot "
               "open a.obj\")\n");
}

}  // namespace
