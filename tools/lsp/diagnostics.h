// The checker's findings on a document, as the protocol's diagnostics: each at the token its
// position names, with the finding's ID as its code when the checker gives one, its hint and
// its notes in the message and the notes as related information too.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/lsp/document.h"

// Runs the checker on the document's text and rebuilds its index.
void check_document(Document& d);
nlohmann::json diagnostics_of(const Document& d, PositionEncoding encoding);
