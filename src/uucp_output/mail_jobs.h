// Outgoing UUCP mail jobs: data file, execute file and command file lines.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// Queues the mail file as an rmail job for `destination` (and the Cc list,
/// when not empty). `systemName` empty: FindMailRoute chooses the neighbour.
/// The mail file is only read. Returns 0 when the job is queued whole, 1 when
/// it could not be (the mail file unreadable, a spool file not written, or a
/// destination or Cc list that would add a line to the execute file); a
/// failure is logged at level 0 and leaves no partial job behind.
[[nodiscard]] int QueueMail(Gateway& gateway, const std::string& destination, const std::string& ccList,
                            const std::string& systemName, const std::string& mailPath);

/// Replaces `systemName` (MailHost on entry) with the configured neighbour
/// that the destination names, if any.
void FindMailRoute(const Gateway& gateway, const std::string& destination, std::string& systemName);

/// Appends the two send lines of a job to the neighbour's command file;
/// returns 0. Ends the program with exit code 9 when the command file
/// cannot be appended to.
int AppendCommandFile(Gateway& gateway, const std::string& systemName, const std::string& dataSeq,
                      const std::string& executeSeq);

}  // namespace kelpie
