// The state files in HomeDir: kelpie.dat, newsrc.cfg, mailstat.stt,
// newsstat.stt and the undo journal kelpie.jnl.
#pragma once

#include <cstdint>
#include <string>

namespace kelpie {

struct Gateway;

/// Loads the sequence counter (4 bytes, little-endian); a missing file
/// leaves it, a short one gives 0.
void ReadStateFile(Gateway& gateway, const std::string& fileName);
/// Writes the sequence counter; nothing happens when the file cannot be made.
void WriteStateFile(Gateway& gateway, const std::string& fileName);
/// Opens the undo journal (HomeDir/kelpie.jnl, platform/undo_journal.h) of
/// the run's deferred set and puts back what a killed run left recorded in
/// it, logging each file at level 0.
void StartUndoJournal(Gateway& gateway);
/// Loads newsrc.cfg into the area map; false when it cannot be opened.
/// Prints "reading newsrc ..." and " done." on standard output.
[[nodiscard]] bool ReadAreaMap(Gateway& gateway);
/// The same from the file at `path`, printing nothing. `leftoverWords`
/// (when given) is set to the number of words at the end of the file that
/// made no entry (0, 1 or 2).
[[nodiscard]] bool LoadAreaMapFile(Gateway& gateway, const std::string& path,
                                   int* leftoverWords = nullptr);
/// What AppendNewAreas did.
enum class AreaAppend {
  kNothingToAdd,  // no area was added during the run: the file is untouched
  kAppended,
  kFailed,  // the file cannot be opened or the append failed: it is as it was
};
/// Appends the areas added during the run.
AreaAppend AppendNewAreas(Gateway& gateway, const std::string& fileName);
void RecordMailStat(Gateway& gateway, const std::string& firstName, const std::string& secondName,
                    std::int32_t firstCount, std::int32_t secondCount);
void RecordGroupTraffic(Gateway& gateway, const std::string& newsgroup, std::int32_t bytesToUucp,
                        std::int32_t bytesToFido);
void WriteMailStatistics(Gateway& gateway);
void WriteNewsStatistics(Gateway& gateway);

}  // namespace kelpie
