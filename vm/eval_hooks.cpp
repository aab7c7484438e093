// eval_hooked: the plain walk with the hooks called at every event. It keeps the chain of
// evaluations in progress itself, so that a run stopped by fatal can show where it was.
#include "vm/eval_walk.h"
#include "vm/hooks.h"

namespace {

const EvalHooks* hooks = nullptr;

// The Words of the evaluations in progress, outermost first: at most one per step, like the
// walk's frames (40 MB, touched only as deep as a run goes).
Word chain[eval_walk::FRAME_COUNT];
int depth = 0;

}  // namespace

void set_eval_hooks(const EvalHooks* h) { hooks = h; }

Word eval_hooked(Word w) {
  depth = 0;
  return eval_walk::walk<true>(w);
}

namespace eval_walk {

void hook_begin(Word w) {
  if (hooks != nullptr && hooks->begin != nullptr) hooks->begin(w, depth);
  chain[depth++] = w;
}

void hook_end(Word value) {
  --depth;
  if (hooks != nullptr && hooks->end != nullptr) hooks->end(chain[depth], depth, value);
}

void hook_store(Word index, Word value, bool pushed) {
  if (hooks != nullptr && hooks->store != nullptr) hooks->store(index, value, pushed);
}

void hook_system_called(Word number, Word result) {
  if (hooks != nullptr && hooks->system_called != nullptr) hooks->system_called(number, result);
}

void hook_enter(Word fun_node, Word sp_now, Word fp_now) {
  if (hooks != nullptr && hooks->enter != nullptr) hooks->enter(fun_node, sp_now, fp_now);
}

void hook_leave(Word fun_node, Word sp_now, Word fp_now, Word value) {
  if (hooks != nullptr && hooks->leave != nullptr) hooks->leave(fun_node, sp_now, fp_now, value);
}

void hook_refused(Word w) {
  if (hooks != nullptr && hooks->refused != nullptr) hooks->refused(w, depth);
}

void hook_stopped() {
  if (hooks != nullptr && hooks->stopped != nullptr) hooks->stopped(fatal_message, chain, depth);
}

}  // namespace eval_walk
