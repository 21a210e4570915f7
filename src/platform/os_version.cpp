#include "platform/os_version.h"

#include <sys/utsname.h>

#include "core/text.h"

namespace kelpie {

OsVersion QueryOsVersion() {
  OsVersion version;
  struct utsname info;
  if (::uname(&info) != 0) return version;
  std::string_view release(info.release);
  version.major = static_cast<int>(ParseDecimal(release));
  std::size_t dot = release.find('.');
  if (dot != std::string_view::npos) version.minor = static_cast<int>(ParseDecimal(release.substr(dot + 1)));
  return version;
}

}  // namespace kelpie
