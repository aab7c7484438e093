// The vm's whole run: load and link "a.obj", reserve the token area, evaluate main.
#pragma once

void vm_main();
void vm_reset();  // every process-wide table back to its state at program start
