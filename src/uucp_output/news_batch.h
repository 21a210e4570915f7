// Outgoing news for the UUCP neighbours, in the neighbour's NewsBatch mode.
//
//   Single    one rnews job per article: data file = the article
//   Batch     articles collected in "{spool}/{system}/NewsOut", packed at
//             the end of the run into one plain batch job
//   Compress  collected the same way; at the end of the run the neighbour's
//             compressor turns NewsOut into NewsOut.Z (unbatcherName begins
//             with "c") or NewsOut.gz, and the data file is "#! {unbatcher}"
//             and LF followed by the compressor's output
//
// Collecting batch: for each article "#! rnews {length}" and LF, then the
// article's bytes unchanged (an article may hold any byte, NUL included).
// An entry is appended whole or not at all: a failed append cuts the file
// back to its old length. While a news file is unpacked (deferred mode,
// platform/deferred_sync.h) the batch stays open in the run's set, entries
// are gathered into large writes and the batch is synced once before the
// news file goes; a failed write then gives up every entry since the last
// sync. RepairNewsBatch cuts a batch left torn by a kill back to its last
// whole entry.
//
// Execute files (LF line ends):
//   single article:  N / U rnews {node} / F D.{S}{d} / I D.{S}{d} / C rnews
//   batch:           U news {node} / Z / R news / F D.{S}{d} / I D.{S}{d} /
//                    C rnews
// then AppendCommandFile adds the two send lines to S's command file.
//
// Data and execute files appear under their names only when whole, and the
// command file is appended to only after both are in place.
#pragma once

#include <string>
#include <string_view>

#include "core/outcome.h"

namespace kelpie {

struct Gateway;

/// Queues one article for the configured neighbour `systemName`: a job of
/// its own (Single) or an entry appended to the collecting batch. Counts
/// the article in articlesQueued. kDone when the article is held whole by
/// the spool, kTryAgainLater when it is not (logged at level 0; nothing
/// partial is left behind), so the caller keeps its input.
[[nodiscard]] Outcome QueueArticle(Gateway& gateway, std::string_view article,
                                   const std::string& systemName);

/// Turns the neighbour's collecting batch, if any, into a job. kDone when
/// there was nothing to pack or the job was queued, kTryAgainLater when it
/// could not be (logged at level 0): the collecting batch then stays and is
/// packed by a later run.
Outcome PackNewsBatch(Gateway& gateway, const std::string& systemName);

/// Cuts the neighbour's collecting batch back to its last whole entry (a
/// run killed in the middle of an append leaves a torn one); a batch with
/// no whole entry is removed. Logs at level 0 what was cut. Called at the
/// start of a run, before anything is appended.
void RepairNewsBatch(Gateway& gateway, const std::string& systemName);

}  // namespace kelpie
