// The levelled log writer.
//
// Every line goes to standard error and, when the log file is open, to the
// log file, each followed by one newline. No time stamp or prefix is added:
// each message carries its component's own prefix ("kelpie:", "rmail:", ...).
//
// While a HeldLog lives (a unit of work that gates many messages) the lines
// are gathered and go out together: in blocks of kHeldBlock bytes, and when
// the last HeldLog ends or the file is closed. The unit ends it before its
// commit, so the lines of committed work are all written; a run killed
// inside the unit loses the lines of work the next run does again. Work
// that commits on its own inside such a unit (a news file among a group of
// jobs) writes the lines out first and its own directly (UnheldLog).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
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
  /// Writes a finished line when `level` <= debugLevel: the same as
  /// (*this)(level, "%s", text), without formatting it again.
  void Line(int level, std::string_view text);

  /// Opens the log file for appending; false (and no log file) on failure.
  bool OpenFile(const std::string& path);
  /// Writes out the lines held, and closes the log file.
  void CloseFile();
  bool HasFile() const { return static_cast<bool>(file_); }

  /// Lines gathered before they are written out while held.
  static constexpr std::size_t kHeldBlock = 1 << 16;
  /// Holds the lines (HeldLog); Release() of the last hold writes them out.
  void Hold() { ++holds_; }
  void Release();
  /// Writes out the lines held, and writes lines directly until Resume().
  /// Returns the holds that Resume() puts back.
  int Suspend();
  void Resume(int holds) { holds_ += holds; }

 private:
  void Write(std::string message, std::size_t ownLineFeeds);
  void WriteOut(std::string_view text);
  void WriteHeld();

  FileHandle file_;
  int holds_ = 0;
  std::string held_;
};

/// Holds the log's lines for the scope (Log::Hold).
class HeldLog {
 public:
  explicit HeldLog(Log& log) : log_(log) { log_.Hold(); }
  HeldLog(const HeldLog&) = delete;
  HeldLog& operator=(const HeldLog&) = delete;
  ~HeldLog() { log_.Release(); }

 private:
  Log& log_;
};

/// Writes out the held lines and writes the scope's own directly: for work
/// that commits inside a unit whose lines are held (Log::Suspend).
class UnheldLog {
 public:
  explicit UnheldLog(Log& log) : log_(log), holds_(log.Suspend()) {}
  UnheldLog(const UnheldLog&) = delete;
  UnheldLog& operator=(const UnheldLog&) = delete;
  ~UnheldLog() { log_.Resume(holds_); }

 private:
  Log& log_;
  int holds_;
};

}  // namespace kelpie
