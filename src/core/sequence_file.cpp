/*
 * Turns the sequence counter into four bytes and back, and reads or replaces the file that holds
 * them. The byte layout is kept in the encode and decode pair, which the file functions call.
 */
#include "core/sequence_file.h"

#include <array>
#include <cstdio>

#include "core/byte_codec.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/regular_file.h"

namespace kelpie {

std::string EncodeSequenceFile(std::int32_t value) {
  ByteWriter out;
  out.I32(value);
  return out.Take();
}

std::optional<std::int32_t> DecodeSequenceFile(std::string_view bytes) {
  ByteReader in(bytes);
  std::int32_t value = in.I32();
  if (!in.ok()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ReadSequenceFile(const std::string& path, std::string* problem) {
  constexpr std::int64_t kLimit = 4096;
  RegularFile opened = OpenRegularFile(path, kLimit);
  if (opened.status != RegularFileStatus::kOpened) {
    if (problem != nullptr) *problem = RegularFileProblem(opened.status, kLimit, opened.error);
    return std::nullopt;
  }
  FileHandle file = std::move(opened.file);
  std::array<char, 4> bytes{};
  std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A short read, down to an empty file, fails to decode and becomes 0, so a caller gets none only
  // when the open was refused.
  return DecodeSequenceFile(std::string_view(bytes.data(), read)).value_or(0);
}

bool WriteSequenceFile(const std::string& path, std::int32_t value, bool sync) {
  AtomicFile file(path, CommitMode::kReplace);
  // The chain stops at the first failure, so a file that was not wholly written is not committed
  // over the old one.
  return file.IsOpen() && file.Write(EncodeSequenceFile(value)) &&
         (sync ? file.Commit() : file.CommitScratch());
}

}  // namespace kelpie
