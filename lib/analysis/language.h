// What the editors tell about the language itself: each built-in form and operator with its
// operands, the top-level keywords, and each defined system call with what it does.
#pragma once

#include <vector>

struct BuiltinDoc {
  const char* name;
  std::vector<const char*> operands;  // as a signature names them
  const char* doc;
};

struct SystemCallDoc {
  int number;
  const char* operand;  // nullptr for a call that takes none
  const char* does;
  const char* yields;
};

const std::vector<BuiltinDoc>& builtin_docs();  // the built-ins, then def, let and enum
const BuiltinDoc* builtin_doc(const char* name);
const std::vector<SystemCallDoc>& system_call_docs();
const SystemCallDoc* system_call_doc(int number);
