// The run context: everything one run of the gateway knows, passed by
// reference to every operation. There are no mutable globals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/area_map.h"
#include "core/config_tables.h"
#include "core/dates.h"
#include "core/directory_stack.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/statistics.h"
#include "core/thread_map.h"
#include "platform/deferred_sync.h"

namespace kelpie {

/// The Message-ID history kept in msgids.dat (kept by
/// news/message_id_history). Records are held as their order value
/// (key in the high 32 bits, date in the low 32 bits).
struct MessageIdHistory {
  /// The records read from msgids.dat, sorted.
  std::vector<std::uint64_t> loaded;
  /// Where the loaded records of each value of the key's top 16 bits begin
  /// (65537 entries; empty when nothing is loaded).
  std::vector<std::size_t> loadedIndex;
  /// The records added during the run: an open-addressing hash set (0 marks
  /// a free slot; the record of value 0 is held by `addedZero`).
  std::vector<std::uint64_t> addedSlots;
  std::size_t addedCount = 0;
  bool addedZero = false;
  /// The run's hash seed, drawn when the first record is added.
  std::uint64_t seed = 0;
  /// The records added since the outputs of their articles were last made
  /// durable (ConfirmMessageIds, ForgetUnconfirmedMessageIds).
  std::vector<std::uint64_t> unconfirmed;
};

struct Gateway {
  Settings settings;
  ConfigTables tables;
  AreaMap areaMap;
  Statistics stats;
  StatisticsRecords records;
  MessageIdHistory history;
  /// MSGID to Message-ID of the messages gated (threads.dat).
  ThreadMap threads;
  /// The spool sequence counter, saved in kelpie.dat.
  std::int32_t sequenceNumber = 0;
  /// kelpie.dat, once it has been read: from then on the counter is saved
  /// ahead of use. Empty (unit tests): nothing is saved.
  std::string sequenceFilePath;
  /// Values of the block saved ahead in kelpie.dat not drawn yet.
  std::int32_t sequenceValuesReserved = 0;
  /// A failed save ahead was logged (logged once a run).
  bool sequenceSaveFailureLogged = false;
  /// Run-wide attempt count of MakeUniqueFileName.
  std::int64_t uniqueNameAttempts = 0;
  /// The netmail packet name counter of MakeNetmailPacketName; starts at 0
  /// every run.
  std::int32_t netmailPacketCounter = 0;
  /// Send lines appended to command files in this run (AppendSendLines), so
  /// that a reader of a command file knows when it has grown.
  std::int64_t commandFileAppends = 0;
  /// Where the terminator of each echomail packet appended to in this run
  /// stands (path to offset), so that only the first append walks it.
  std::map<std::string, std::int64_t> echomailPacketEnds;
  /// The files written in deferred mode, made durable together before the
  /// input they came from is removed.
  DeferredSyncSet deferredSync;
  /// The serial of the last split article of the run (SPLIT lines).
  std::int32_t splitSerial = 0;
  Log log;
  /// Where the run reads the current time (tests set it).
  Clock clock;
  DirectoryStack directories;
  /// The System entry of the neighbour whose job runs (or ran last); null
  /// before the first job and for a directory that is not configured.
  const SystemEntry* currentJobSystem = nullptr;
};

/// Values drawn ahead with one save of kelpie.dat.
inline constexpr std::int32_t kSequenceBlock = 256;

/// Advances the sequence counter to (value + 1) mod 65535 and returns it:
/// 1, 2, ..., 65534, 0, 1, ... A stored value of 0x80000000 or more counts
/// as unsigned, so no value is ever negative.
///
/// No name is used twice across a crash: before the first value of a block
/// of kSequenceBlock values is given out, kelpie.dat is saved holding the
/// block's last value, so a run killed inside the block is followed by one
/// that starts after it. The end of a run saves the exact value.
std::int32_t NextSequenceNumber(Gateway& gateway);

/// The exit code of a fatal start-up or spooling error.
inline constexpr int kFatalExitCode = 9;

/// Ends the program with `code`: closes the log, restores the starting
/// directory; the instance lock is released by the end of the process.
[[noreturn]] void ExitProgram(Gateway& gateway, int code);
/// Ends the program after a fatal start-up or spooling error, with
/// kFatalExitCode. The state files are not written.
[[noreturn]] void ExitFatal(Gateway& gateway);

}  // namespace kelpie
