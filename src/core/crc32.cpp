/*
 * Computes a CRC-32 one byte at a time through a 256-entry table that is built at compile time.
 */
#include "core/crc32.h"

#include <array>

namespace kelpie {
namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t Crc32String(std::string_view text) {
  // The steps below would give 0 as well, since the two inversions cancel when no byte comes
  // between.
  if (text.empty()) return 0;
  std::uint32_t reg = 0xFFFFFFFFu;
  for (char ch : text) reg = (reg >> 8) ^ kCrcTable[(reg ^ static_cast<unsigned char>(ch)) & 0xFFu];
  return reg ^ 0xFFFFFFFFu;
}

}  // namespace kelpie
