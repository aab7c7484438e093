/*
 * Cuts a byte stream into messages by their Content-Length and writes messages with the same
 * framing. read_message has fill append blocks to pending until the header, then the body, is
 * complete, and leaves any surplus there for the next call. The buffer is shared by all calls, so
 * the stream must be read through here alone.
 */
#include "tools/lsp/message_stream.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t READ_BLOCK = 1 << 16;
constexpr long BODY_LIMIT = 64L << 20;  // larger bodies are refused as a bad header
std::string pending;                    // bytes read past the last message

// One successful read may bring part of a message or several, so callers loop. An interrupted read
// is retried; the end of input and other errors both give false.
bool fill(int fd) {
  char block[READ_BLOCK];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
      pending.append(block, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The value of Content-Length in header, or -1.
long content_length(const std::string& header) {
  const std::string name = "content-length:";
  std::size_t line = 0;
  while (line < header.size()) {
    const std::size_t end = header.find("\r\n", line);
    // The last line has no line feed after it: end is then npos, and substr stops at the header's
    // end.
    const std::string text = header.substr(line, end - line);
    if (text.size() > name.size() && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
      char* rest = nullptr;
      const long n = std::strtol(text.c_str() + name.size(), &rest, 10);
      while (*rest == ' ' || *rest == '\t') ++rest;
      // Text after the number, as in "12x", makes the length unusable, as does a number out of
      // range.
      return *rest == '\0' && n >= 0 && n <= BODY_LIMIT ? n : -1;
    }
    if (end == std::string::npos) break;
    line = end + 2;
  }
  return -1;
}

}  // namespace

ReadResult read_message(int fd, std::string& body) {
  std::size_t header_end;
  while ((header_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(fd)) return READ_END;
  }
  const long length = content_length(pending.substr(0, header_end));
  pending.erase(0, header_end + 4);
  if (length < 0) return READ_BAD_HEADER;
  while (pending.size() < static_cast<std::size_t>(length)) {
    if (!fill(fd)) return READ_END;
  }
  body = pending.substr(0, static_cast<std::size_t>(length));
  pending.erase(0, static_cast<std::size_t>(length));
  return READ_MESSAGE;
}

bool write_message(int fd, const std::string& body) {
  const std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the message; the next one starts where it stopped.
    done += static_cast<std::size_t>(n);
  }
  return true;
}
