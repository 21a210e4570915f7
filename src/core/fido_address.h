// FidoNet addresses and their text forms.
//
//   full     zone:net/node[.point]          ParseFidoAddress
//   partial  any tail of the full form      ParsePartialFidoAddress
//   pattern  zone:net/node.point with "*"   ParseFidoAddressPattern (-1 = any)
//   written  "%d:%d/%d.%d", point always    FormatFidoAddress
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelpie {

struct FidoAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;

  friend bool operator==(const FidoAddress&, const FidoAddress&) = default;
};

/// Reads a full address; false (address unchanged) when the text has no
/// ":" or no "/" after it.
[[nodiscard]] bool ParseFidoAddress(std::string_view text, FidoAddress& address);
/// Reads a partial address over `address`, changing only the fields the
/// text gives (any text is a partial address).
void ParsePartialFidoAddress(std::string_view text, FidoAddress& address);
/// Reads an access pattern; false (pattern unchanged) when the text is none.
[[nodiscard]] bool ParseFidoAddressPattern(std::string_view text, FidoAddress& pattern);
/// The three forms an address text may be written in.
enum class FidoAddressForm { kFull, kPartial, kPattern };
/// True when the whole text is the form, every number of digits only and at
/// most 32767: zone:net/node[.point][@domain] (full), a tail of it such as
/// net/node or node.point (partial), zone:net/node.point with "*" for any
/// part (pattern). The readers above take more (they stop at the first
/// other byte); this tells where they would read something else.
bool IsWellFormedFidoAddress(std::string_view text, FidoAddressForm form);
/// "%d:%d/%d.%d", the point always written.
std::string FormatFidoAddress(const FidoAddress& address);

}  // namespace kelpie
