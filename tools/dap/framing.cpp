/*
 * Cuts a byte stream into message bodies and puts headers on outgoing ones. frame_feed only
 * appends to the Framer's pending bytes; frame_next takes at most one message or bad header off
 * their front, so a caller repeats it after each feed until it gives FRAME_NONE. Whatever must
 * last between calls, unread bytes and the resync flag, lives in the Framer.
 */
#include "tools/dap/framing.h"

#include <cctype>

namespace {

constexpr const char* HEADER_END = "\r\n\r\n";
constexpr std::size_t HEADER_END_SIZE = 4;
constexpr const char* LENGTH_FIELD = "content-length";
constexpr const char* LENGTH_NAME = "Content-Length";  // as clients write it
constexpr std::size_t LENGTH_NAME_SIZE = 14;

// Reads the Content-Length field of a header (its lines without the empty one); false when
// it is missing, given twice or not a number within the limit. Other fields are ignored.
bool content_length(const std::string& header, std::size_t& length, std::string& problem) {
  bool found = false;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find("\r\n", start);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(start, end - start);
    // For the last line end is the header's size, so start passes it and the loop ends.
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      problem = "a header line without a colon";
      return false;
    }
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != LENGTH_FIELD) continue;
    if (found) {
      problem = "Content-Length given twice";
      return false;
    }
    std::size_t i = colon + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) {
      problem = "Content-Length without a number";
      return false;
    }
    std::size_t n = 0;
    for (; i < line.size(); ++i) {
      // Testing the limit before multiplying keeps n from wrapping, however many digits come. The
      // final digit is checked only after the loop: 67108865 stands at 6710886 before its last 5,
      // passes here and is refused below.
      if (!std::isdigit(static_cast<unsigned char>(line[i])) || n > FRAME_BODY_LIMIT) {
        problem = "Content-Length is not a number within " + std::to_string(FRAME_BODY_LIMIT);
        return false;
      }
      n = n * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    if (n > FRAME_BODY_LIMIT) {
      problem = "Content-Length is not a number within " + std::to_string(FRAME_BODY_LIMIT);
      return false;
    }
    length = n;
    found = true;
  }
  if (!found) problem = "a header without Content-Length";
  return found;
}

}  // namespace

void frame_feed(Framer& framer, const char* bytes, std::size_t n) {
  framer.pending.append(bytes, n);
}

FrameResult frame_next(Framer& framer, std::string& text) {
  std::size_t end = framer.pending.find(HEADER_END);
  if (end == std::string::npos) {
    if (framer.pending.size() <= FRAME_HEADER_LIMIT) return FRAME_NONE;
    // Dropped but for a tail that may be the start of the next header, which reading then
    // looks for.
    framer.pending.erase(0, framer.pending.size() - (LENGTH_NAME_SIZE - 1));
    // The 13 bytes kept are one fewer than the field's name, the most of it that can have arrived
    // without being whole.
    framer.resync = true;
    text = "a header longer than " + std::to_string(FRAME_HEADER_LIMIT) + " bytes";
    return FRAME_BAD;
  }
  if (framer.resync) {
    framer.resync = false;
    const std::size_t start = framer.pending.find(LENGTH_NAME);
    if (start != std::string::npos && start < end) {
      framer.pending.erase(0, start);
      end -= start;
    }
  }
  std::size_t length = 0;
  if (!content_length(framer.pending.substr(0, end), length, text)) {
    framer.pending.erase(0, end + HEADER_END_SIZE);
    return FRAME_BAD;
  }
  const std::size_t body = end + HEADER_END_SIZE;
  // A message still incomplete stays in pending with its header, which is parsed again on the next
  // call. The empty line was found, so body is at most the size and the subtraction cannot wrap.
  // With "Content-Length: 2", end is 17 and body 21, so 23 bytes are needed.
  if (framer.pending.size() - body < length) return FRAME_NONE;
  text = framer.pending.substr(body, length);
  framer.pending.erase(0, body + length);
  return FRAME_MESSAGE;
}

std::string frame_message(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + HEADER_END + body;
}
