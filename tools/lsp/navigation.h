// The requests about the name at a place: hover, go to definition, find references, rename.
// Each takes the byte offset of the place; null (or an empty list) where no name stands.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/lsp/document.h"

nlohmann::json hover(const Document& d, int offset, PositionEncoding encoding);
nlohmann::json definition(const Document& d, int offset, PositionEncoding encoding);
nlohmann::json references(const Document& d, int offset, bool with_declaration,
                          PositionEncoding encoding);
nlohmann::json prepare_rename(const Document& d, int offset, PositionEncoding encoding);

// A rename the server refuses, with the reason.
struct RenameRefused {
  std::string reason;
};
// The workspace edit; throws RenameRefused.
nlohmann::json rename(const Document& d, int offset, const std::string& new_name,
                      PositionEncoding encoding);
