// The spool sequence counter of a run: the numbers of the spool files,
// packets and temporary files it names, kept in kelpie.dat between runs.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

class Log;
class DeferredSyncSet;

/// Values drawn ahead with one save of kelpie.dat.
inline constexpr std::int32_t kSequenceBlock = 256;

class SequenceCounter {
 public:
  /// The value last given out (or read from kelpie.dat, or set).
  std::int32_t value() const { return value_; }
  /// Sets the value the next one follows (kelpie.dat read, tests).
  void Set(std::int32_t value) { value_ = value; }

  /// From now on the counter is saved ahead of use in `path` (kelpie.dat,
  /// once it has been read). Without it (unit tests) nothing is saved.
  void SaveAheadIn(std::string path) { filePath_ = std::move(path); }
  /// No more saving ahead (kelpie-inspect draws names it never uses).
  void StopSavingAhead() { filePath_.clear(); }

  /// Advances the counter to (value + 1) mod 65535 and returns it:
  /// 1, 2, ..., 65534, 0, 1, ... A stored value of 0x80000000 or more
  /// counts as unsigned, so no value is ever negative.
  ///
  /// No name is used twice across a crash: before the first value of a
  /// block of kSequenceBlock values is given out, kelpie.dat is saved
  /// holding the block's last value, so a run killed inside the block is
  /// followed by one that starts after it. The end of a run saves the exact
  /// value. A failed save ahead is logged once a run. Inside a unit of work
  /// (`unit` deferring) the save needs no sync of its own: the unit's
  /// commit syncs it before any file named from the block has its name.
  std::int32_t Next(Log& log, DeferredSyncSet* unit = nullptr);

 private:
  std::int32_t value_ = 0;
  std::string filePath_;
  // Values of the block saved ahead not drawn yet.
  std::int32_t reserved_ = 0;
  bool saveFailureLogged_ = false;
};

}  // namespace kelpie
