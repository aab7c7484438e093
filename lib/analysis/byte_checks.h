// What the bytes of a source say before any token is read: a byte-order mark, carriage
// returns, and a file longer than the compiler reads.
#pragma once

void check_bytes();  // adds its warnings to the findings
