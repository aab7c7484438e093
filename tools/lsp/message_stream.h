// The protocol's framing on a byte stream: each message is a header of "Name: value" lines
// ending in an empty line, Content-Length among them, then that many bytes of JSON.
#pragma once

#include <string>

enum ReadResult {
  READ_MESSAGE,     // body holds the next message
  READ_BAD_HEADER,  // a header without a usable Content-Length: its bytes were skipped
  READ_END,         // the stream ended (between messages or inside one)
};

ReadResult read_message(int fd, std::string& body);
// Writes the header and body; false when the stream is closed.
bool write_message(int fd, const std::string& body);
