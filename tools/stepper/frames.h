// The functions in progress at the recording's current position (lib/replay), read from its
// state: the chain of evaluations and the frames that fp links. The debugger's session and
// the debug adapter read frames through these; the namespace keeps them apart from vm-debug's
// names for the live machine.
#pragma once

#include <cstddef>
#include <vector>

#include "core/limits.h"

namespace recorded {

// Whether w is a fun: a fun Node, or an Atom whose opcode is fun.
bool runs_fun(Word w);

// A function in progress: the chain index of its fun and its fp. A fun whose evaluation has
// just begun has not built its frame: it is not one yet.
struct Frame {
  int depth;
  Word fp;
};
// Innermost first.
std::vector<Frame> frames();

Word fun_at(int depth);  // the chain's Word at depth: a frame's fun Node
Word slot_count(Word node);
Word param_count(Word node);
// The memory index of slot (1-based, parameters first) of the frame of the fun at node.
Word slot_address(Word node, Word frame_fp, Word slot);

// The innermost evaluation in progress within frame k (the one it waits on).
Word frame_expression(const std::vector<Frame>& f, std::size_t k);

}  // namespace recorded
