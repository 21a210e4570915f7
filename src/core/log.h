// The levelled log writer.
//
// Every line goes to standard error and, when the log file is open, to the
// log file, each followed by one newline. No time stamp or prefix is added:
// each message carries its component's own prefix ("kelpie:", "rmail:", ...).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"

namespace kelpie {

class Log {
 public:
  /// Highest level written (option -x); a negative level writes nothing.
  int debugLevel = 0;
  /// Whether lines also go to standard error (tests switch it off).
  bool toStandardError = true;
  /// When on, every written line is also kept in `lines` (tests read them).
  bool remember = false;
  std::vector<std::string> lines;

  /// Writes the message when `level` <= debugLevel.
  void operator()(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  /// Opens the log file for appending; false (and no log file) on failure.
  bool OpenFile(const std::string& path);
  void CloseFile();
  bool HasFile() const { return static_cast<bool>(file_); }

 private:
  FileHandle file_;
};

}  // namespace kelpie
