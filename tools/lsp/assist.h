// Help while typing: completion (after sys its numbers, elsewhere the built-ins, the top-level
// keywords and the names declared before the place) and signature help inside a call.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/lsp/document.h"

nlohmann::json completion(const Document& d, int offset);
nlohmann::json signature_help(const Document& d, int offset);
