// The system calls behind the gateway's commits: whole writes, fsync of a
// file and of its directory, and renames that either must not or may
// replace the target. Every write, fsync and rename here goes through the
// test seam of platform/fault_injection.h.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace kelpie {

class DescriptorBatch;

/// Writes all bytes to the descriptor (retrying short writes and EINTR).
/// False with errno set when a write failed; part may have been written.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);
/// fsync; false with errno set on failure.
[[nodiscard]] bool SyncFile(int fd);
/// The directory that holds `path` ("." for a name without "/").
std::string DirectoryOf(const std::string& path);
/// fsync of the directory that holds `path` (the working directory for a
/// name without "/"), so a rename or a new name in it survives a crash.
[[nodiscard]] bool SyncDirectoryOf(const std::string& path);
/// fsync of the file at `path` (opened for reading); false with errno set.
[[nodiscard]] bool SyncPath(const std::string& path);
/// syncfs of the file system that holds the directory `directory`: every
/// file written there, and every name made or removed, is on disk after
/// it. False with errno set.
[[nodiscard]] bool SyncFileSystemOf(const std::string& directory);
/// Renames `from` to `to` only when `to` does not exist (renameat2 with
/// RENAME_NOREPLACE, or link and unlink where the file system lacks it).
/// False with errno EEXIST when `to` exists; both names are then untouched.
[[nodiscard]] bool RenameNoReplace(const std::string& from, const std::string& to);
/// Renames `from` to `to`, replacing `to`: only where replacing is the
/// job (kelpie.dat, a file rewritten in place).
[[nodiscard]] bool RenameReplacing(const std::string& from, const std::string& to);

/// Writes the bytes to a stream; false when it took fewer, the errno (EIO
/// when none is known) then in `writeError`. A missing stream takes nothing.
bool WriteToStream(std::FILE* stream, std::string_view bytes, int& writeError);
/// Flushes the stream and fsyncs its descriptor `fd`. True when all that was
/// written is on disk and no write failed before (`writeError` 0);
/// otherwise false with the errno (EIO when none is known) in `error`.
[[nodiscard]] bool FlushAndSync(std::FILE* stream, int fd, int writeError, int& error);

/// A stdio stream over an open descriptor, for writing (and seeking, so
/// ftell works); its writes go through WriteAll. Closing the stream closes
/// the descriptor, or gives it to `closeLater` (platform/descriptor_batch.h)
/// when one is given. Empty when it cannot be made (the descriptor is then
/// still open).
FileHandle OpenDescriptorStream(int fd, DescriptorBatch* closeLater = nullptr);

}  // namespace kelpie
