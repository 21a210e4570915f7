// Helpers shared by the fuzz targets: a quiet run context and a scratch
// directory of the fuzzing process for the readers that open files by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/gateway.h"

namespace kelpie::fuzz {

/// A run context that writes no log lines anywhere.
inline void QuietGateway(Gateway& gateway) {
  if (std::getenv("KELPIE_FUZZ_LOG")) {
    gateway.log.debugLevel = 2;
    return;
  }
  gateway.log.toStandardError = false;
  gateway.log.debugLevel = -1;
}

/// The scratch directory of this fuzzing process (made on first use, under
/// TMPDIR or /tmp; libFuzzer runs one input at a time, so one is enough).
const std::string& ScratchDirectory();

/// Writes the bytes to `name` inside the scratch directory and returns its
/// path; aborts when the file can't be written (the harness is broken then).
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

/// The input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// A read-only stream over the input bytes (fmemopen); null for no input,
/// which fmemopen refuses.
std::FILE* OpenMemoryStream(const std::uint8_t* data, std::size_t size);

/// Sends standard output to the null device once (some readers print
/// progress there).
void SilenceStandardOutput();

/// Sets TZ to a fixed zone once, so dates do not depend on the machine.
void FixTimeZone();

/// A small gateway site in the scratch directory, made on first use: the
/// neighbours uunet and bighub, FidoNet users joe, mary and ann, the node
/// bbs, access rules, and empty spool, temp, inmail and innews directories.
/// The working directory becomes its spool root, as in a run.
struct Site {
  std::string root;   // the site directory (holds kelpie.cfg)
  std::string spool;  // its spool root, the working directory
};
const Site& FuzzSite();

/// A run context over the fuzz site: kelpie.cfg read, quiet log.
void SiteGateway(Gateway& gateway);

/// Removes every file that a run left in the site's spool, temp, inmail,
/// innews and home directories, so each input starts from the same site.
void ClearSite();

}  // namespace kelpie::fuzz
