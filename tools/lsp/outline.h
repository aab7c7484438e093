// The document as a whole: its symbols (each def with its parameters and locals, each global
// and constant) and its semantic tokens, each token classed by what it means where it stands.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/lsp/document.h"

nlohmann::json document_symbols(const Document& d, PositionEncoding encoding);
// The legend that initialize announces and semantic_tokens numbers by.
nlohmann::json semantic_tokens_legend();
nlohmann::json semantic_tokens(const Document& d, PositionEncoding encoding);
