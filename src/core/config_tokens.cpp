/*
 * Cuts a configuration value into tokens, one per call; the caller passes the returned position
 * back in and sees an empty token at the end.
 */
#include "core/config_tokens.h"

namespace kelpie {

std::size_t NextToken(std::string_view text, std::size_t position, std::string& token) {
  token.clear();
  auto atEnd = [&](std::size_t at) { return at >= text.size() || text[at] == '\0'; };
  while (!atEnd(position) && (text[position] == ' ' || text[position] == '\t')) ++position;
  char endCharacter = ' ';
  if (!atEnd(position) && text[position] == '"') {
    ++position;
    endCharacter = '"';
  }
  while (!atEnd(position) && text[position] != endCharacter && text[position] != '\t') {
    unsigned char c = static_cast<unsigned char>(text[position]);
    if (c >= 32 && c < 128) token.push_back(static_cast<char>(c));
    ++position;
  }
  // Steps over the closing quote or one blank; a tab is left for the next call to skip.
  if (!atEnd(position) && text[position] == endCharacter) ++position;
  return position;
}

}  // namespace kelpie
