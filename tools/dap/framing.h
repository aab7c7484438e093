// The framing of the Debug Adapter Protocol's messages: a header of "Name: value" lines, each
// ended by CR LF, then an empty line, then exactly Content-Length bytes of JSON. Bytes arrive
// in pieces of any size; a malformed header is reported and dropped, and reading goes on.
#pragma once

#include <cstddef>
#include <string>

// A header longer than this is malformed: it is dropped, and the next one is looked for.
inline constexpr std::size_t FRAME_HEADER_LIMIT = 4096;
// A body longer than this is refused (its header is dropped; its bytes are then read as the
// start of the next header, which a header of its own ends).
inline constexpr std::size_t FRAME_BODY_LIMIT = std::size_t{64} << 20;

struct Framer {
  std::string pending;  // bytes received and not yet framed
  bool resync = false;  // a header too long was dropped: the next starts at "Content-Length"
};

enum FrameResult {
  FRAME_NONE,     // more bytes are needed
  FRAME_MESSAGE,  // text is a whole message body
  FRAME_BAD,      // text says what was wrong with the header that was dropped
};

void frame_feed(Framer& framer, const char* bytes, std::size_t n);
FrameResult frame_next(Framer& framer, std::string& text);

// body with its header, as it goes on the wire.
std::string frame_message(const std::string& body);
