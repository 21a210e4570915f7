// The run context: everything one run of the gateway knows, passed by
// reference to every operation. There are no mutable globals.
#pragma once

#include <cstdint>

#include "core/area_map.h"
#include "core/config_tables.h"
#include "core/dates.h"
#include "core/directory_stack.h"
#include "core/log.h"
#include "core/module_state.h"
#include "core/sequence_counter.h"
#include "core/settings.h"
#include "core/statistics.h"
#include "platform/deferred_sync.h"
#include "platform/descriptor_batch.h"

namespace kelpie {

/// The run context. It holds what every part of a run shares, and nothing
/// a single module keeps for itself:
///
///   settings, tables, areaMap   what the configuration and the state files
///                               say (read at the start, then only read)
///   stats, records              the run's counts and statistics records,
///                               written to the state files at the end
///   sequence                    the spool sequence counter every spool,
///                               packet and temporary name is drawn from
///   deferredSync                the files written in deferred mode, made
///                               durable together before their input goes
///   closeLater                  the descriptors of files read or handed
///                               to a unit, closed together
///   log, clock, directories     the log, the time, the directory stack
///   moduleState                 the state modules keep for the run, each
///                               in a type of its own module
///                               (core/module_state.h)
///
/// What one module tells another goes by argument and result, never
/// through a field of the run context.
struct Gateway {
  Settings settings;
  ConfigTables tables;
  AreaMap areaMap;
  Statistics stats;
  StatisticsRecords records;
  SequenceCounter sequence;
  /// The files written in deferred mode, made durable together before the
  /// input they came from is removed.
  DeferredSyncSet deferredSync;
  /// Descriptors closed together (platform/descriptor_batch.h): those of
  /// the execute files, data files and netmail packets of a group of jobs.
  DescriptorBatch closeLater;
  Log log;
  /// Where the run reads the current time (tests set it).
  Clock clock;
  DirectoryStack directories;
  ModuleStates moduleState;
};

/// The next value of the run's sequence counter (SequenceCounter::Next).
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
