// Outgoing UUCP mail jobs: data file, execute file and command file lines.
//
// One rmail job for neighbour S (names from core/spool_names.h):
//   data file     the mail, byte for byte; received as D.{S}{d}
//   execute file  received as X.{node}{x}, lines ended by LF:
//                   U uucp {node}
//                   F D.{S}{d}
//                   I D.{S}{d}
//                   C rmail {destination}[ {Cc list}]
//   command file  two send lines appended, data file first:
//                   S {local data} D.{S}{d} uucp - {local data} 0666
//                   S {local execute} X.{node}{x} uucp - {local execute} 0666
#pragma once

#include <string>

#include "core/mail_file.h"
#include "core/outcome.h"

namespace kelpie {

struct Gateway;

/// Queues the mail file as an rmail job for `destination` (and the Cc list,
/// when not empty). `systemName` empty: FindMailRoute chooses the neighbour.
/// The mail file is only read. kDone when the job is queued whole,
/// kTryAgainLater when it could not be (the mail file unreadable, a spool file not written, or a
/// destination or Cc list that would add a line or a field to the execute
/// file); a failure is logged at level 0 and leaves no partial job behind:
/// the data and execute files appear only when complete, a data file whose
/// execute file failed is removed, and the command file is appended to only
/// after both files are in place. When the send lines cannot be appended,
/// the command file is cut back, the data and execute files are removed and
/// the program ends with exit code 9 (the caller's input stays pending).
[[nodiscard]] Outcome QueueMail(Gateway& gateway, const std::string& destination,
                                const std::string& ccList, const std::string& systemName,
                                const std::string& mailPath);
/// The same for a mail already read.
[[nodiscard]] Outcome QueueMail(Gateway& gateway, const std::string& destination,
                                const std::string& ccList, const std::string& systemName,
                                const MailFile& mail);

/// Replaces `systemName` (MailHost on entry) with the configured neighbour
/// that the destination names, if any (host of a single label, or the first
/// label of a host under Domain). The name stored is the System entry's own.
void FindMailRoute(const Gateway& gateway, const std::string& destination, std::string& systemName);

/// Appends the two send lines of a job to the neighbour's command file,
/// whole or not at all (a failed write cuts the file back to its old
/// length). False, logged as "futoss: failed appending to" the command
/// file's name, when the file cannot be opened or written.
[[nodiscard]] bool AppendSendLines(Gateway& gateway, const std::string& systemName,
                                   const std::string& dataSeq, const std::string& executeSeq);
/// AppendSendLines, ending the program with exit code 9 when the lines
/// cannot be appended.
void AppendCommandFile(Gateway& gateway, const std::string& systemName, const std::string& dataSeq,
                       const std::string& executeSeq);

}  // namespace kelpie
