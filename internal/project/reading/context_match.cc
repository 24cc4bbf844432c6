/*
 * Serializes context matches on top of SearchMatch's JSON, leaving empty optional fields out, and
 * trims anchor lines to snippets.
 */
#include "internal/project/reading/context_match.h"

#include "internal/base/text.h"

namespace tavix::project {

Json ToJson(const ContextMatch& match) {
  Json json = ToJson(static_cast<const SearchMatch&>(match));
  json["startLine"] = match.startLine;
  json["endLine"] = match.endLine;
  json["terms"] = match.terms;
  if (!match.importedBy.empty()) json["importedBy"] = match.importedBy;
  if (!match.symbol.empty()) json["symbol"] = match.symbol;
  if (!match.change.empty()) json["change"] = match.change;
  return json;
}

Json ToJson(const ContextResult& result) {
  Json matches = Json::array();
  for (const ContextMatch& match : result.matches) matches.push_back(ToJson(match));
  Json json{{"matches", std::move(matches)}, {"limited", result.limited}};
  if (!result.queries.empty()) json["queries"] = result.queries;
  return json;
}

std::string HeadSnippet(std::string_view line) {
  std::string_view trimmed = TrimSpace(line);
  // RuneCount counts characters, not bytes, so a 180-character line of multi-byte text is kept
  // whole.
  if (RuneCount(trimmed) <= 180) return std::string(trimmed);
  size_t end = 0;
  // Advancing by each decoded rune's byte length puts the cut on a character boundary.
  for (int n = 0; n < 180; ++n) end += DecodeRune(trimmed.substr(end)).second;
  std::string out(trimmed.substr(0, end));
  out += "\u2026";
  return out;
}

}  // namespace tavix::project
