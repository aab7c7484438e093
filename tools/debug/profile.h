// --profile: for each function the steps spent in it, the steps with its callees and its
// calls, sorted by steps (ties by name); then the deepest stack and the heap used.
#pragma once

void print_profile();  // after the run and finish_watch
