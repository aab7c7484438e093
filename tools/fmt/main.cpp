// fmt [--check] [FILE...]: lays out each source FILE in the canonical layout (lib/format/),
// in place; standard input to standard output when no FILE is given ("-" names it too). With
// --check nothing is written: the names of the sources that would change are printed, one a
// line. Exit status (lib/cli/exit_status.h): EXIT_FOUND when a source is refused (the reason on
// standard error) or, with --check, would change; EXIT_NO_INPUT when a FILE cannot be read or
// written back (the others are still formatted); EXIT_USAGE for an unknown option; else EXIT_OK.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/cli/command_line.h"
#include "lib/cli/exit_status.h"
#include "lib/format/format.h"

namespace {

void usage() {
  std::fputs(
      "usage: fmt [--check] [FILE...]\n"
      "       fmt --version\n"
      "  lays out each source FILE in the canonical layout, in place (standard input to\n"
      "  standard output when no FILE is given, or for -); with --check it writes nothing and\n"
      "  names the sources that would change\n",
      stderr);
}

bool read_all(int fd, std::string& into) {
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    into.append(block, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const unsigned char* bytes, int size) {
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<int>(n);
  }
  return true;
}

// Replaces the file at path by a new one beside it holding the bytes, with the old one's mode,
// in one rename: a failed write leaves the old file as it was.
bool replace_file(const char* path, const unsigned char* bytes, int size) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  std::string temporary = std::string(path) + ".fmt-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes, size) && ::fchmod(fd, st.st_mode & 07777) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed && ::rename(temporary.c_str(), path) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

enum Outcome { DONE, REFUSED_OR_CHANGED, UNREADABLE };

Outcome format_one(const char* path, bool check) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  const char* shown = standard_input ? "<stdin>" : path;
  const int fd = standard_input ? 0 : ::open(path, O_RDONLY);
  std::string text;
  if (fd < 0 || !read_all(fd, text)) {
    std::fprintf(stderr, "fmt: %s: cannot be read\n", shown);
    if (fd > 0) ::close(fd);
    return UNREADABLE;
  }
  if (!standard_input) ::close(fd);
  const FormatResult r =
      format_source(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  if (!r.formatted) {
    std::fprintf(stderr, "fmt: %s: not formatted: %s\n", shown, r.reason);
    return REFUSED_OR_CHANGED;
  }
  if (check) {
    if (!r.changed) return DONE;
    std::printf("%s\n", shown);
    return REFUSED_OR_CHANGED;
  }
  if (standard_input) {
    std::fflush(stdout);
    return write_all(1, r.text, r.size) ? DONE : UNREADABLE;
  }
  if (!r.changed) return DONE;
  if (replace_file(path, r.text, r.size)) return DONE;
  std::fprintf(stderr, "fmt: %s: cannot be written back\n", path);
  return UNREADABLE;
}

bool check = false;

bool fmt_option(const char* arg) {
  if (std::strcmp(arg, "--check") != 0) return false;
  check = true;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  restore_closed_output_signal();
  int status = EXIT_OK;
  const int first_file = read_options(argc, argv, "fmt", fmt_option, usage, &status);
  if (first_file < 0) return status;
  bool found = false;
  bool unreadable = false;
  const int files = argc - first_file;
  for (int i = 0; i < (files > 0 ? files : 1); ++i) {
    const Outcome o = format_one(files > 0 ? argv[first_file + i] : "-", check);
    found |= o == REFUSED_OR_CHANGED;
    unreadable |= o == UNREADABLE;
  }
  std::fflush(stdout);
  if (unreadable) return EXIT_NO_INPUT;
  return found ? EXIT_FOUND : EXIT_OK;
}
