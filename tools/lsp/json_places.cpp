/*
 * Converts between byte offsets in a document and the protocol's JSON positions, which count from
 * 0. Both directions go through the document's line starts, so those must have been built from its
 * present text.
 */
#include "tools/lsp/json_places.h"

nlohmann::json position_json(const Document& d, int offset, PositionEncoding encoding) {
  const Position p = position_of(d.lines, d.text, offset, encoding);
  return {{"line", p.line}, {"character", p.character}};
}

nlohmann::json range_json(const Document& d, SourceSpan span, PositionEncoding encoding) {
  // A span's last byte is inside it, while a protocol range ends just outside: bytes 4 to 6 end at
  // offset 7.
  return {{"start", position_json(d, span.first, encoding)},
          {"end", position_json(d, span.last + 1, encoding)}};
}

nlohmann::json location_json(const Document& d, SourceSpan span, PositionEncoding encoding) {
  return {{"uri", d.uri}, {"range", range_json(d, span, encoding)}};
}

int offset_json(const Document& d, const nlohmann::json& position, PositionEncoding encoding) {
  const Position p{position.at("line").get<int>(), position.at("character").get<int>()};
  return offset_of(d.lines, d.text, p, encoding);
}

std::string place_text(const Document& d, int offset) {
  const Position p = position_of(d.lines, d.text, offset, ENCODING_UTF8);
  return std::to_string(p.line + 1) + ":" + std::to_string(p.character + 1);
}
