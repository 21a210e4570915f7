// Starting child programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

/// Splits a command text at blanks into arguments (runs of blanks separate;
/// empty arguments are not made).
std::vector<std::string> SplitArguments(std::string_view commandText);

/// A child program's exit status: 0 is success, kNotStarted when it could
/// not be started, 128 + the signal number when a signal ended it.
using ExitStatus = int;
inline constexpr ExitStatus kNotStarted = -1;

/// Starts the program named by the first word of `commandText` (looked up
/// in PATH) with the words as its arguments, never through a shell, and
/// waits for it. Returns its exit status.
ExitStatus RunProgram(std::string_view commandText);

/// How a child program is started besides its words.
struct SpawnOptions {
  /// The child's working directory (empty: the caller's). A program name
  /// holding "/" that is relative is still taken from the caller's.
  std::string workingDirectory;
  /// When above 0, the largest file the child may write (RLIMIT_FSIZE): a
  /// write beyond it ends the child with SIGXFSZ (128 + its number).
  std::int64_t fileSizeLimit = 0;
};
/// RunProgram with `options`.
ExitStatus RunProgram(std::string_view commandText, const SpawnOptions& options);

/// Starts the program `arguments[0]` (looked up in PATH) with exactly these
/// arguments, never through a shell, writes `input` to its standard input
/// through a pipe, closes the pipe and waits for it. Returns its exit status
/// as RunProgram does. A child that stops reading early gets the rest of
/// the input no more; its exit status tells.
ExitStatus RunProgramWithInput(const std::vector<std::string>& arguments, std::string_view input);

}  // namespace kelpie
