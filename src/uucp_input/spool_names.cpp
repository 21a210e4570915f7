/*
 * Draws file names from the gateway's running sequence number until one is unused, and maps spool
 * type letters to short-name extensions.
 */
#include "uucp_input/spool_names.h"

#include "core/gateway.h"
#include "core/text.h"
#include "platform/fs.h"

namespace kelpie {

std::string MakeUniqueFileName(Gateway& gateway, const std::string& directory, std::string_view prefix,
                               std::string_view extension) {
  constexpr std::int64_t kAttemptLimit = 2147483647;
  std::string name;
  while (gateway.uniqueNameAttempts < kAttemptLimit) {
    ++gateway.uniqueNameAttempts;
    std::int32_t seq = NextSequenceNumber(gateway);
    // Only the low 16 bits are used, which keeps the number at four digits: 0x1002A gives "002a".
    // Numbers therefore come round again, and the existence test below skips names still in use.
    name = Format("%s/%.*s%04x.%.*s", directory.c_str(), static_cast<int>(prefix.size()), prefix.data(),
                  static_cast<unsigned>(seq) & 0xFFFFu, static_cast<int>(extension.size()), extension.data());
    if (!FileExists(name)) return name;
  }
  // The run-wide bound is exhausted: the last name tried is returned.
  return name;
}

std::string SpoolTypeExtension(char letter) {
  switch (letter) {
    case 'C': return "CMD";
    case 'D': return "DAT";
    case 'X': return "XQT";
    default: return "???";
  }
}

}  // namespace kelpie
