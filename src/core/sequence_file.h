// kelpie.dat: the spool sequence counter between runs.
//
//   offset  size  field
//   0       4     SequenceNumber, 32-bit signed, least significant byte first
//
// No header, no version. The file is written whole (through a temporary
// name, fsynced, then renamed over the old one), so a crash leaves either
// the old counter or the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

std::string EncodeSequenceFile(std::int32_t value);
/// The counter of the first 4 bytes; none when there are fewer.
std::optional<std::int32_t> DecodeSequenceFile(std::string_view bytes);

/// Reads the counter; none when the file cannot be opened, 0 when it is
/// shorter than 4 bytes. A file that is no regular file (a FIFO, a device)
/// or is larger than 4096 bytes is not read: none, and `problem` (when
/// given) says why.
std::optional<std::int32_t> ReadSequenceFile(const std::string& path,
                                             std::string* problem = nullptr);
/// Writes the counter (replacing the file); false when it could not be
/// written, the old file then stays. Without `sync` the file is neither
/// synced nor its directory: the caller's unit of work does it.
[[nodiscard]] bool WriteSequenceFile(const std::string& path, std::int32_t value, bool sync = true);

}  // namespace kelpie
