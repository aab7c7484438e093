// The report of a run that stopped with a vm error: on an error while loading, where the
// loader stopped in "a.obj"; during the evaluation, the functions in progress from the
// innermost out, each with the expression it was evaluating, and the registers.
#pragma once

// Both write to the output as it is (report_text.h), after the run.
void print_load_problem();
void print_backtrace();
