#include "tests/e2e/case_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "lib/cli/exit_status.h"
#include "tests/e2e/byte_diff.h"
#include "tests/e2e/process.h"
#include "tests/support/harness.h"
#include "vm/messages.h"

namespace fs = std::filesystem;

namespace {

// Generous for the sanitizer build, where a run of ten million evaluation steps is slow.
constexpr unsigned kTimeoutSeconds = 300;

const char* const kKnownFiles[] = {"input", "listing", "a.obj", "output", "a.obj.before", "check",
                                   "options", "stderr", "inspect",
                                   // a guide sample's debugger session, run by the stepper tests
                                   "session", "transcript", "status"};

bool is_source(const fs::path& p) { return p.extension() == ".src"; }

bool is_known(const fs::path& p) {
  const std::string name = p.filename().string();
  if (is_source(p) || p.extension() == ".md") return true;  // notes may sit beside a case
  return std::find(std::begin(kKnownFiles), std::end(kKnownFiles), name) != std::end(kKnownFiles);
}

std::string suite_of(const std::string& root) {
  std::string s = root;
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

// A fresh directory below the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "treevm-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string describe_run(const std::string& program, const ProcessResult& r) {
  return program + " did not end cleanly: " + r.status + ", standard error: \"" +
         escape_bytes(r.err) + "\"\n";
}

// Whether the vm's output ends with the error line of message.
bool ends_with_error(const std::string& output, const char* message) {
  const std::string line = std::string("error: ") + message + "\n";
  return output.size() >= line.size() &&
         output.compare(output.size() - line.size(), line.size(), line) == 0;
}

// Whether the vm's output ends with one of its error lines: the run stopped with a vm error.
bool ends_with_vm_error(const std::string& output) {
  static const char* const messages[] = {
#define VM_MESSAGE_TEXT(name, text) text,
      VM_MESSAGES(VM_MESSAGE_TEXT)
#undef VM_MESSAGE_TEXT
  };
  for (const char* message : messages) {
    if (ends_with_error(output, message)) return true;
  }
  return false;
}

// vm-debug's exit status after the run that printed vm_output.
int vm_debug_status(const std::string& vm_output) {
  if (!ends_with_vm_error(vm_output)) return EXIT_OK;
  return ends_with_error(vm_output, MSG_CANNOT_OPEN) ? EXIT_NO_INPUT : EXIT_VM_ERROR;
}

// The status check must exit with for its expected output, from the summary line that ends
// it ("<stdin>: 1 error, 0 warnings"): 1 when it counts an error, 0 when it counts none or the
// output is empty (a clean source); "" when the output ends with no summary line.
std::string expected_check_status(const std::string& expected) {
  if (expected.empty()) return exited_with(EXIT_OK);
  if (expected.back() != '\n') return "";
  const std::size_t start = expected.rfind('\n', expected.size() - 2);
  const std::string last = expected.substr(start == std::string::npos ? 0 : start + 1);
  const std::string prefix = "<stdin>: ";
  if (last.compare(0, prefix.size(), prefix) != 0) return "";
  std::istringstream in(last.substr(prefix.size()));
  int errors = -1;
  std::string word;
  if (!(in >> errors >> word) || errors < 0 || (word != "error," && word != "errors,")) return "";
  return exited_with(errors > 0 ? EXIT_FOUND : EXIT_OK);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// vm-debug on the same a.obj and input, in the working directory where the case's source
// lies beside a.obj under its own name: its standard output must be vm's byte for byte, its
// exit status must tell a vm error (and an a.obj that cannot be opened from the others), and its
// standard error must be the expected one when the case has a stderr file; without one, a clean run
// without options writes nothing there. It runs once more with --source and the source's name when
// the options do not name it, and again its standard output and exit status must be those of the
// first run.
void check_vm_debug(const fs::path& folder, const fs::path& source, const fs::path& work,
                    const fs::path& vm_input, const fs::path& scratch, const std::string& vm_debug,
                    const ProcessResult& vm_run, std::vector<std::string>& failures) {
  const bool has_options = fs::exists(folder / "options");
  const std::vector<std::string> options =
      has_options ? words_of(read_file((folder / "options").string())) : std::vector<std::string>{};
  fs::copy_file(source, work / source.filename(), fs::copy_options::overwrite_existing);
  const bool vm_error = ends_with_vm_error(vm_run.out);
  const std::string want_status = exited_with(vm_debug_status(vm_run.out));
  std::vector<std::vector<std::string>> runs = {options};
  if (std::find(options.begin(), options.end(), "--source") == options.end()) {
    std::vector<std::string> with_source = options;
    with_source.insert(with_source.end(), {"--source", source.filename().string()});
    runs.push_back(with_source);
  }
  for (const std::vector<std::string>& arguments : runs) {
    const ProcessResult ran = run_process(vm_debug, work.string(), vm_input.string(),
                                          scratch.string(), kTimeoutSeconds, arguments);
    const std::string how = arguments == options ? "vm-debug" : "vm-debug --source";
    const std::string m = describe_mismatch(how + " output (against vm's)", vm_run.out, ran.out);
    if (!m.empty()) failures.push_back(m);
    if (ran.status != want_status) {
      failures.push_back(how + ": " + ran.status + ", expected " + want_status + "\n");
    }
    if (arguments != options) continue;
    if (fs::exists(folder / "stderr")) {
      const std::string e = describe_mismatch("vm-debug standard error",
                                              read_file((folder / "stderr").string()), ran.err);
      if (!e.empty()) failures.push_back(e);
    } else if (!vm_error && !has_options && !ran.err.empty()) {
      failures.push_back("vm-debug wrote on standard error after a clean run: \"" +
                         escape_bytes(ran.err) + "\"\n");
    }
  }
}

}  // namespace

std::vector<CaseFolder> discover_cases(const std::string& source_dir,
                                       const std::vector<std::string>& roots) {
  std::vector<CaseFolder> found;
  for (const std::string& root : roots) {
    const fs::path base = fs::path(source_dir) / root;
    std::error_code ec;
    if (!fs::is_directory(base, ec)) continue;
    std::vector<fs::path> dirs;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (it->is_regular_file() && is_source(it->path())) dirs.push_back(it->path().parent_path());
    }
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    for (const fs::path& d : dirs) {
      found.push_back({suite_of(root), fs::relative(d, base).generic_string(), d.string()});
    }
  }
  return found;
}

bool name_case(const std::string& source_dir, const std::vector<std::string>& roots,
               const std::string& dir, CaseFolder& into) {
  const fs::path target = fs::weakly_canonical(fs::absolute(dir));
  for (const std::string& root : roots) {
    const fs::path base = fs::weakly_canonical(fs::path(source_dir) / root);
    const fs::path rel = target.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    into = {suite_of(root), rel.generic_string(), target.string()};
    return true;
  }
  return false;
}

std::vector<std::string> run_case(const std::string& dir, const std::string& compiler,
                                  const std::string& vm, const std::string& check,
                                  const std::string& vm_debug, const std::string& inspect) {
  std::vector<std::string> failures;
  const fs::path folder(dir);

  // The folder itself: exactly one source, only known files, something to compare.
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    if (is_source(entry.path())) sources.push_back(entry.path());
    if (!is_known(entry.path())) {
      failures.push_back("unknown file in case folder: " + entry.path().filename().string());
    }
  }
  if (sources.size() != 1) {
    failures.push_back("a case folder holds exactly one *.src file, this one holds " +
                       std::to_string(sources.size()));
  }
  const bool want_listing = fs::exists(folder / "listing");
  const bool want_object = fs::exists(folder / "a.obj");
  const bool want_output = fs::exists(folder / "output");
  const bool want_check = fs::exists(folder / "check");
  const bool want_inspect = fs::exists(folder / "inspect");
  if (!want_listing && !want_object && !want_output && !want_check && !want_inspect) {
    failures.push_back("the case expects nothing: add listing, a.obj, output, check or inspect");
  }
  if (fs::exists(folder / "input") && !want_output) {
    failures.push_back("the case has an input but no output, so the vm never reads it");
  }
  if ((fs::exists(folder / "options") || fs::exists(folder / "stderr")) && !want_output) {
    failures.push_back("the case has options or stderr but no output, so vm-debug never runs");
  }
  if (!failures.empty()) return failures;

  ScratchDir scratch;
  if (scratch.path().empty()) return {"cannot make a temporary directory"};
  const fs::path work = scratch.path() / "work";
  fs::create_directory(work);
  if (fs::exists(folder / "a.obj.before")) fs::copy_file(folder / "a.obj.before", work / "a.obj");
  const fs::path vm_input = scratch.path() / "vm_input";
  write_file(vm_input.string(),
             fs::exists(folder / "input") ? read_file((folder / "input").string()) : "");

  const ProcessResult compiled = run_process(compiler, work.string(), sources.front().string(),
                                             scratch.path().string(), kTimeoutSeconds);
  if (!compiled.clean()) failures.push_back(describe_run("compiler", compiled));
  for (const auto& entry : fs::directory_iterator(work)) {
    if (entry.path().filename() != "a.obj") {
      failures.push_back("the compiler left a stray file: " + entry.path().filename().string());
    }
  }
  if (want_listing) {
    const std::string m =
        describe_mismatch("listing", read_file((folder / "listing").string()), compiled.out);
    if (!m.empty()) failures.push_back(m);
  }
  if (want_object) {
    if (!fs::exists(work / "a.obj")) {
      failures.push_back("a.obj: the compiler left no file, the case expects one\n");
    } else {
      const std::string m = describe_mismatch("a.obj", read_file((folder / "a.obj").string()),
                                              read_file((work / "a.obj").string()));
      if (!m.empty()) failures.push_back(m);
    }
  }
  if (want_inspect && !inspect.empty()) {
    const ProcessResult shown =
        run_process(inspect, work.string(), "/dev/null", scratch.path().string(), kTimeoutSeconds);
    if (shown.status != exited_with(EXIT_OK)) failures.push_back("inspect: " + shown.status + "\n");
    const std::string m =
        describe_mismatch("inspect output", read_file((folder / "inspect").string()), shown.out);
    if (!m.empty()) failures.push_back(m);
  }
  if (want_check) {
    // The checker reads the source on standard input, so it names it <stdin>; it exits
    // with 1 when it finds an error, and writes no file.
    const std::string expected = read_file((folder / "check").string());
    const std::string want_status = expected_check_status(expected);
    const fs::path quiet = scratch.path() / "check";
    fs::create_directory(quiet);
    const ProcessResult checked = run_process(check, quiet.string(), sources.front().string(),
                                              scratch.path().string(), kTimeoutSeconds);
    if (want_status.empty()) {
      failures.push_back(
          "check: the expected output ends with no \"<stdin>: N errors, M "
          "warnings\" line\n");
    } else if (checked.status != want_status) {
      failures.push_back("check: " + checked.status + ", expected " + want_status +
                         ", standard error: \"" + escape_bytes(checked.err) + "\"\n");
    }
    if (!fs::is_empty(quiet)) failures.push_back("check left a file behind");
    const std::string m = describe_mismatch("check output", expected, checked.out);
    if (!m.empty()) failures.push_back(m);
  }
  if (want_output) {
    const ProcessResult ran =
        run_process(vm, work.string(), vm_input.string(), scratch.path().string(), kTimeoutSeconds);
    if (!ran.clean()) failures.push_back(describe_run("vm", ran));
    const std::string m =
        describe_mismatch("vm output", read_file((folder / "output").string()), ran.out);
    if (!m.empty()) failures.push_back(m);
    if (!vm_debug.empty()) {
      check_vm_debug(folder, sources.front(), work, vm_input, scratch.path(), vm_debug, ran,
                     failures);
    }
  }
  return failures;
}
