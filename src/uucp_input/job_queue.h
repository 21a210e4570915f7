// Incoming jobs handed over by the UUCP transport's own uuxqt.
//
// Taylor UUCP keeps its spool in its own layout and runs rmail and rnews
// itself. kelpie-rmail and kelpie-rnews stand in for those two commands:
// uuxqt runs them with the job's data on standard input, and they queue
// the job into the gateway's spool exactly as a transport writing that
// spool would, for `kelpie -u` to execute:
//
//   {Spooldir}/{system}/D.{system}K{tag}   the data, byte for byte
//   {Spooldir}/{system}/X.{system}K{tag}   the execute file, LF line ends:
//                                            U {user} {system}
//                                            F D.{system}K{tag}
//                                            I D.{system}K{tag}
//                                            C rmail {recipient}...  or
//                                            C rnews
//
// (stored under their short names, CRC-32 and .DAT/.XQT, when UseHPFS is
// off). {tag} is sixteen lower-case hex digits made of the process id and
// the clock, so two programs running at once never draw the same name; a
// name that exists is never written over. The data file is made durable
// first, then the execute file: `kelpie -u` never finds an execute file
// whose data is not whole, and an execute file appears only complete.
//
// {system} must be a configured System entry (its own spelling is used);
// every recipient must pass IsRecipientAddress, so none adds a word or a
// line to the execute file; the user is kept only when it is a plain word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "platform/spawn.h"

namespace kelpie {

struct Gateway;

enum class QueuedCommand { kRmail, kRnews };

struct IncomingJob {
  QueuedCommand command = QueuedCommand::kRmail;
  std::string system;                   // the neighbour the job came from
  std::string user;                     // the requesting user, may be empty
  std::vector<std::string> recipients;  // rmail only; at least one
};

/// Queues the job with `data` into the spool. kDone when both files are
/// durable; kRefused (logged at level 0 as "uuxqt: ... not queued") when the
/// system is not configured, there is no recipient or one is not an
/// address; kTryAgainLater when a file cannot be written (nothing of the job
/// is left behind then).
[[nodiscard]] Outcome QueueIncomingJob(Gateway& gateway, const IncomingJob& job,
                                       std::string_view data);

/// The whole of kelpie-rmail and kelpie-rnews:
///
///   kelpie-rmail [-c DIR] [-s SYSTEM] [--] RECIPIENT...
///   kelpie-rnews [-c DIR] [-s SYSTEM]
///
/// -c DIR is the site (its kelpie.cfg; default: $KELPIE_SITE, else
/// /etc/kelpie), -s the neighbour (default: $UU_MACHINE, as uuxqt sets it);
/// the user is $UU_USER. The data is read from standard input. Returns the
/// exit code: 0 when the job is queued, 64 for a wrong command line, 65 for
/// a job refused, 75 when it cannot be queued now (the data is kept by
/// uuxqt, which tries again or returns it); every failure writes one line
/// "kelpie-rmail: ..." on standard error.
ExitStatus RunQueueEntry(QueuedCommand command, const std::vector<std::string>& arguments);

}  // namespace kelpie
