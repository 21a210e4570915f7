#include "core/config_tokens.h"

namespace kelpie {

bool ReadLinePiece(std::FILE* file, std::size_t maxChars, std::string& piece, bool* complete) {
  piece.clear();
  int c = EOF;
  while (piece.size() < maxChars && (c = std::getc(file)) != EOF) {
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (piece.empty()) return false;
  // A line of exactly `maxChars` characters ends with its line feed, not
  // with an empty line after it.
  if (piece.size() == maxChars && piece.back() != '\n') {
    c = std::getc(file);
    if (c == '\n')
      piece.push_back('\n');
    else if (c != EOF)
      std::ungetc(c, file);
  }
  if (complete) *complete = piece.back() == '\n';
  std::size_t nul = piece.find('\0');
  if (nul != std::string::npos) piece.resize(nul);
  return true;
}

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
  if (!atEnd(position) && text[position] == endCharacter) ++position;
  return position;
}

}  // namespace kelpie
