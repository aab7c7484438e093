// The debug adapter's message framing, and the adapter on messages that are malformed or that
// it cannot serve: each gets its answer and the session goes on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/cli/exit_status.h"
#include "tools/dap/adapter.h"
#include "tools/dap/framing.h"

namespace {

// Checks how a byte stream is cut into messages and how the adapter answers a scripted session.
// For the framing tests, one Framer is fed pieces of a chosen size and drained after each piece,
// because a single piece can complete several messages; a bad header shows up as its problem text
// behind "bad: ". For the adapter test, dap_serve pulls from script through next_scripted and
// hands each answer to keep_answer, which unframes and parses it into answers. These variables are
// shared, so a test has to set them before it calls dap_serve.
std::vector<std::string> framed_all(const std::string& bytes, std::size_t piece) {
  Framer framer;
  std::vector<std::string> out;
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    frame_feed(framer, bytes.data() + i, std::min(piece, bytes.size() - i));
    for (FrameResult r; (r = frame_next(framer, text)) != FRAME_NONE;) {
      out.push_back((r == FRAME_BAD ? "bad: " : "") + text);
    }
  }
  return out;
}

TEST(DapFraming, MessagesArriveWholeWhateverThePieces) {
  // The third message is written by hand, with a lower-case header name and a second header,
  // neither of which may stop it from being read.
  const std::string bytes = frame_message("{\"a\":1}") + frame_message("{}") +
                            "content-length: 2\r\nContent-Type: json\r\n\r\n[]";
  // Pieces of one byte split even the line ends of a header; the full size delivers three messages
  // in one feed.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
    EXPECT_EQ(framed_all(bytes, piece), (std::vector<std::string>{"{\"a\":1}", "{}", "[]"}))
        << "pieces of " << piece;
  }
  EXPECT_TRUE(framed_all("Content-Length: 10\r\n\r\n{\"a\"", 1).empty()) << "a body still short";
  EXPECT_TRUE(framed_all("Content-Length: 1", 1).empty()) << "a header still open";
}

TEST(DapFraming, ABadHeaderIsDroppedAndTheNextMessageComes) {
  struct Case {
    std::string header;
    std::string problem;
  };
  // A repeated length is refused even when both values agree. The last case has no blank line to
  // end it, so its length alone must trigger the report.
  const Case cases[] = {
      {"Content-Type: json\r\n\r\n", "without Content-Length"},
      {"Content-Length: ten\r\n\r\n", "not a number"},
      {"Content-Length: 99999999999999999999999\r\n\r\n", "not a number"},
      {"Content-Length:\r\n\r\n", "without a number"},
      {"Content-Length: 2\r\nContent-Length: 2\r\n\r\n", "twice"},
      {"garbage\r\n\r\n", "without a colon"},
      {std::string(FRAME_HEADER_LIMIT + 1, 'x'), "longer than"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> out = framed_all(c.header + frame_message("{}"), 7);
    // Exactly one report and one message; the check has to stop the test here, since the lines
    // below index both.
    ASSERT_EQ(out.size(), 2u) << c.header.substr(0, 40);
    EXPECT_NE(out[0].find(c.problem), std::string::npos) << out[0];
    EXPECT_EQ(out[1], "{}");
  }
}

// The adapter on a script of messages, its answers parsed.
std::vector<Incoming> script;
std::size_t script_at = 0;
std::vector<nlohmann::json> answers;

// Running off the end of the script reads as the end of input, so dap_serve would return even if
// disconnect were ignored; the test therefore checks script_at too.
NextResult next_scripted(Incoming& message, bool) {
  if (script_at == script.size()) return NEXT_END;
  message = script[script_at++];
  return NEXT_MESSAGE;
}

// Each call must bring one whole framed message. A failed assertion leaves only this function, so
// the answer is then missing from answers while the session runs on.
void keep_answer(const std::string& framed) {
  Framer framer;
  frame_feed(framer, framed.data(), framed.size());
  std::string body;
  ASSERT_EQ(frame_next(framer, body), FRAME_MESSAGE);
  answers.push_back(nlohmann::json::parse(body));
}

TEST(DapAdapter, MalformedAndUnservedRequestsAreAnsweredAndTheSessionGoesOn) {
  script = {
      {false, R"({"seq":1,"type":"request","command":"initialize","arguments":{}})"},
      {false, "{not json"},
      {false, "[1,2]"},
      {true, "a header without Content-Length"},
      {false, R"({"seq":2,"type":"request","command":"frobnicate"})"},
      {false, R"({"seq":3,"type":"request"})"},
      {false, R"({"seq":4,"type":"request","command":"stackTrace","arguments":{}})"},
      {false, R"({"seq":5,"type":"request","command":"launch","arguments":{"program":7}})"},
      {false, R"({"seq":6,"type":"request","command":"setBreakpoints","arguments":5})"},
      {false, R"({"seq":"x","type":"request","command":"evaluate","arguments":{"expression":1}})"},
      {false, R"({"seq":8,"type":"request","command":"threads"})"},
      {false, R"({"seq":9,"type":"request","command":"disconnect"})"},
      {false, R"({"seq":10,"type":"request","command":"threads"})"},
  };
  script_at = 0;
  answers.clear();
  EXPECT_EQ(dap_serve(next_scripted, keep_answer, "/"), EXIT_OK);
  // Of the 13 messages 12 are taken; the threads request after disconnect stays unread.
  EXPECT_EQ(script_at, script.size() - 1) << "disconnect ends the session";

  std::vector<std::string> responses, console;
  for (const nlohmann::json& a : answers) {
    if (a["type"] == "event" && a["event"] == "output") console.push_back(a["body"]["output"]);
    if (a["type"] != "response") continue;
    // The message field is read only for a refusal: indexing a const JSON object with an absent
    // key is undefined.
    responses.push_back(
        std::to_string(a["request_seq"].get<int>()) + " " + a["command"].get<std::string>() + " " +
        (a["success"].get<bool>() ? "ok" : "refused: " + a["message"].get<std::string>()));
  }
  // A seq that is not a number is answered as request 0, and a missing command as an empty name,
  // hence the two spaces after 3. Arguments that are not an object do not make setBreakpoints
  // fail.
  EXPECT_EQ(responses, (std::vector<std::string>{
                           "1 initialize ok",
                           "2 frobnicate refused: unknown command frobnicate",
                           "3  refused: a request without a command",
                           "4 stackTrace refused: the program is not running",
                           "5 launch refused: launch needs program, the path of the source",
                           "6 setBreakpoints ok",
                           "0 evaluate refused: the program is not running",
                           "8 threads ok",
                           "9 disconnect ok",
                       }));
  // The three dropped messages get an output event in place of a response: text that does not
  // parse, an array, and a framing problem.
  ASSERT_EQ(console.size(), 3u);
  EXPECT_EQ(console[0], "dropped a message that is not a JSON object\n");
  EXPECT_EQ(console[1], "dropped a message that is not a JSON object\n");
  EXPECT_EQ(console[2], "dropped a message: a header without Content-Length\n");
  EXPECT_TRUE(answers.front()["body"]["supportsStepBack"].get<bool>());
  // Responses and events share one numbering, which starts at 1 and has no gaps.
  for (std::size_t k = 0; k < answers.size(); ++k) EXPECT_EQ(answers[k]["seq"], k + 1);
}

}  // namespace
