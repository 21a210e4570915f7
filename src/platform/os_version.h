// The operating system's version numbers, for the identification texts.
#pragma once

namespace kelpie {

struct OsVersion {
  int major = 0;
  int minor = 0;
};

/// The host kernel's release as major and minor numbers ("6.1.0-18" gives
/// 6 and 1); 0 and 0 when it cannot be read.
OsVersion QueryOsVersion();

}  // namespace kelpie
