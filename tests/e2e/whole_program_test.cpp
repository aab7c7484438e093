// The built programs as processes, where only a process shows it: output far larger than the
// output buffer on a real standard output, and an "a.obj" that is not a plain file. Every
// run has a time limit, so a program that blocks fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/process.h"
#include "tests/support/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kTimeoutSeconds = 60;

// (let g) (def main () () (sys 1 42)) as the compiler writes it.
const std::string EXAMPLE =
    "8 8\n2 1 16 42 0\n4 1 20 1 2\n6 0 0 4 0\n8 1 19 0 6\n1\n0 \n\n2\n"
    "18 g 8 0 0 0\n19 main 3 8 0 0\n";

class WholeProgram : public ::testing::Test {
 protected:
  // The program runs in work/ with its standard input from stdin; its output files go to
  // the test directory itself.
  ProcessResult run(const std::string& program, const std::string& input = "") {
    write_file(dir.path() + "/stdin", input);
    return run_process(program, work, dir.path() + "/stdin", dir.path(), kTimeoutSeconds);
  }

  TempDir dir;
  std::string work = dir.path() + "/work";
  bool made = fs::create_directory(work);
};

TEST_F(WholeProgram, OutputsLargerThanTheOutputBuffer) {
  // A listing of over 100 KB, an "a.obj" of over 300 KB and a run that prints over 150 KB.
  std::string source =
      "(def main () (i) (do (set i 0)\n"
      "  (while (< i 30000) (do (sys 1 i) (sys 2 32) (set i (+ i 1))))\n"
      "  (do";
  for (int k = 0; k < 20000; ++k) source += " 1";
  source += ")))\n";
  std::string expected_output;
  for (int k = 0; k < 30000; ++k) expected_output += std::to_string(k) + " ";

  const ProcessResult compiled = run(TREEVM_COMPILER_PATH, source);
  ASSERT_TRUE(compiled.clean()) << compiled.status;
  const std::string object = read_file(work + "/a.obj");
  const ProcessResult ran = run(TREEVM_VM_PATH);
  ASSERT_TRUE(ran.clean()) << ran.status;
  EXPECT_EQ(ran.out, expected_output);

  // The same bytes as the programs give in-process, where output goes through the sink.
  ASSERT_GT(compiled.out.size(), 100000u);
  ASSERT_GT(object.size(), 300000u);
  std::filesystem::current_path(work);
  EXPECT_TRUE(compile_source(source) == compiled.out);
  EXPECT_TRUE(read_file("a.obj") == object);
  EXPECT_TRUE(run_vm() == expected_output);
}

TEST_F(WholeProgram, ObjectFilesThatAreNotPlainFiles) {
  const std::string obj = work + "/a.obj";
  fs::create_directory(obj);
  EXPECT_EQ(run(TREEVM_VM_PATH).out, "error: bad object file\n");
  fs::remove(obj);
  fs::create_symlink("/dev/null", obj);
  EXPECT_EQ(run(TREEVM_VM_PATH).out, "error: bad object file\n");
  fs::remove(obj);
  // A FIFO that nothing writes to: a plain open would wait for a writer forever.
  ASSERT_EQ(::mkfifo(obj.c_str(), 0600), 0);
  const ProcessResult fifo = run(TREEVM_VM_PATH);
  EXPECT_EQ(fifo.status, "exit 0");
  EXPECT_EQ(fifo.out, "error: cannot open a.obj\n");
  fs::remove(obj);
}

// A FIFO whose writer is there when the vm opens it reads as a plain file does: whether the
// writer stays open after writing the whole file, or writes the rest of it and closes only
// once the vm reads, or closes on an incomplete file. The writer end is opened before the vm
// starts, through a read-write end held for that moment; a write to the FIFO fails while it
// has no reader, which tells when the vm is reading.
TEST_F(WholeProgram, AFifoWithAWriterReadsAsAFile) {
  const std::string obj = work + "/a.obj";
  std::signal(SIGPIPE, SIG_IGN);
  const struct {
    const char* name;
    std::string before, after;  // what the writer writes before the vm starts, and after
    bool stay_open;             // the writer closes only after the vm has ended
    std::string output;
  } cases[] = {
      {"whole file, writer stays", EXAMPLE, "", true, "42"},
      {"rest while the vm reads", EXAMPLE.substr(0, 20), EXAMPLE.substr(20), false, "42"},
      {"incomplete file", "8 8\n2 1 16", " ", false, "error: bad object file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(obj.c_str(), 0600), 0);
    const int both = ::open(obj.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(both, 0);
    const int writer = ::open(obj.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, c.before.data(), c.before.size()),
              static_cast<ssize_t>(c.before.size()));
    ::close(both);
    std::thread rest;
    if (!c.stay_open) {
      rest = std::thread([writer, &c] {
        const auto give_up =
            std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
        while (::write(writer, c.after.data(), c.after.size()) < 0 && errno == EPIPE &&
               std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(writer);
      });
    }
    const ProcessResult ran = run(TREEVM_VM_PATH);
    if (c.stay_open) ::close(writer);
    if (rest.joinable()) rest.join();
    EXPECT_EQ(ran.status, "exit 0");
    EXPECT_EQ(ran.out, c.output);
    fs::remove(obj);
  }
}

}  // namespace
