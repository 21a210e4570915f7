#include "core/recipient_check.h"

namespace kelpie {
namespace {

constexpr std::string_view kShellCharacters = ";|&<>$`'\"()\\";
constexpr std::string_view kListSeparators = ", \t";

// The bytes no recipient word holds: blanks and control bytes, DEL and the
// shell characters, one look each.
struct RefusedBytes {
  bool refused[256] = {};
  constexpr RefusedBytes() {
    for (int c = 0; c <= 32; ++c) refused[c] = true;
    refused[127] = true;
    for (char c : kShellCharacters) refused[static_cast<unsigned char>(c)] = true;
  }
};
constexpr RefusedBytes kRefusedBytes;

}  // namespace

bool IsRecipientAddress(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  // Each element of a bang path is the recipient the next site hands on:
  // one that begins with "-" is an option there.
  if (address.find("!-") != std::string_view::npos) return false;
  for (char c : address)
    if (kRefusedBytes.refused[static_cast<unsigned char>(c)]) return false;
  return true;
}

RecipientList SplitRecipientList(std::string_view list) {
  RecipientList result;
  // A line end ends the list, as it ends every line; what follows it is no
  // part of the list and is refused whole.
  std::string_view rest;
  if (std::size_t lineEnd = list.find_first_of("\r\n"); lineEnd != std::string_view::npos) {
    rest = list.substr(lineEnd);
    list = list.substr(0, lineEnd);
  }
  std::size_t pos = 0;
  while ((pos = list.find_first_not_of(kListSeparators, pos)) != std::string_view::npos) {
    std::size_t end = list.find_first_of(kListSeparators, pos);
    std::string_view address =
        list.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (IsRecipientAddress(address)) {
      if (!result.accepted.empty()) result.accepted.push_back(' ');
      result.accepted += address;
    } else {
      result.refused.emplace_back(address);
    }
    if (end == std::string_view::npos) break;
    pos = end;
  }
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos)
    result.refused.emplace_back(rest);
  return result;
}

}  // namespace kelpie
