// The vm module hands on its output while a run goes on (output_flush.cpp): started afresh
// before each run.
#pragma once

void start_output_flush();
