#include "platform/os_version.h"

#include <sys/utsname.h>

#include <string_view>

namespace kelpie {
namespace {

// The decimal number at the start of the text ("18-amd64" gives 18); 0
// without digits.
int LeadingNumber(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 100000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

OsVersion QueryOsVersion() {
  OsVersion version;
  struct utsname info;
  if (::uname(&info) != 0) return version;
  std::string_view release(info.release);
  version.major = LeadingNumber(release);
  std::size_t dot = release.find('.');
  if (dot != std::string_view::npos) version.minor = LeadingNumber(release.substr(dot + 1));
  return version;
}

}  // namespace kelpie
