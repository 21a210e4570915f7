// Sets of flag letters A-Z used by the access rules.
//
// The letter with character code c occupies bit (c - 65) mod 32 (taken as
// the non-negative remainder), so "t" and "T" share a bit.
#pragma once

#include <cstdint>

namespace kelpie {

using AccessFlags = std::uint32_t;

constexpr unsigned FlagBit(char letter) {
  int code = static_cast<unsigned char>(letter);
  int bit = (code - 65) % 32;
  if (bit < 0) bit += 32;
  return static_cast<unsigned>(bit);
}

inline void SetFlagLetter(char letter, AccessFlags& flags) { flags |= (1u << FlagBit(letter)); }
inline void ClearFlagLetter(char letter, AccessFlags& flags) { flags &= ~(1u << FlagBit(letter)); }
inline bool HasFlagLetter(char letter, AccessFlags flags) {
  return (flags & (1u << FlagBit(letter))) != 0;
}

}  // namespace kelpie
