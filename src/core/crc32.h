#pragma once

#include <cstdint>
#include <string_view>

namespace kelpie {

/// CRC-32 of ISO-HDLC (zlib/PNG) over the bytes of the text; the empty text
/// gives 0. Used for message identifiers, duplicate keys and short spool
/// names ("abc" gives 0x352441c2).
std::uint32_t Crc32String(std::string_view text);

}  // namespace kelpie
