// Positions, ranges and locations of a document in the protocol's JSON, in the encoding agreed
// at initialize.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/lsp/document.h"

nlohmann::json position_json(const Document& d, int offset, PositionEncoding encoding);
// The bytes of span: from its first byte to just past its last.
nlohmann::json range_json(const Document& d, SourceSpan span, PositionEncoding encoding);
nlohmann::json location_json(const Document& d, SourceSpan span, PositionEncoding encoding);
// The offset of a Position object; throws nlohmann::json's errors when it is not one.
int offset_json(const Document& d, const nlohmann::json& position, PositionEncoding encoding);
// "L:C" as the tools name a place: lines and byte columns from 1.
std::string place_text(const Document& d, int offset);
