/*
 * Writes the mail that reports an undelivered message to a given address. One WriteBounceFile does
 * the work on a mail already in memory: it builds the whole reply as a string, writes it to a
 * scratch file and hands back path and bytes. The other overload reads the message from its path
 * first and returns only the path of the bounce. WriteBounce uses that one and then moves the
 * bounce over the message. A failure to open, write or move is logged and returned as
 * kTryAgainLater.
 */
#include "mail/bounce.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/crc32.h"
#include "core/dates.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/rfc_header.h"
#include "core/scratch_names.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

// Both pointers stay null for a reason without a section, so the heading is tested before either
// is used.
struct ProblemSection {
  const char* heading = nullptr;
  const char* detail = nullptr;  // holds "%s" when the detail names an address
};

// Each detail serves as a format string with one address as its argument. A detail without "%s"
// leaves the argument unused, but one with a second "%s" would read an argument that is not
// passed.
ProblemSection ProblemSectionOf(BounceReason reason) {
  switch (reason) {
    case BounceReason::kRefused:
      return {"   ----- The following addresses had delivery problems -----\n",
              "'%s'  (unrecoverable error)\n"};
    case BounceReason::kUnknown:
      return {"   ----- The following addresses had delivery problems -----\n",
              "'%s'  (not found in routing tables)\n"};
    case BounceReason::kSenderRefused:
      return {"   ----- The following address had delivery problems -----\n",
              "'%s'  (access violation)\n"};
    case BounceReason::kNoArea:
      return {"   ----- The following article had delivery problems -----\n",
              "      (table lookup error)\n"};
    case BounceReason::kPosterRefused:
      return {"   ----- The following article had delivery problems -----\n",
              "      (access violation)\n"};
    default:
      return {};
  }
}

}  // namespace

// Returns string literals, so the caller frees nothing and needs no null test; a reason without
// its own case gives "undeliverable".
const char* BounceReasonText(BounceReason reason) {
  switch (reason) {
    case BounceReason::kRefused:
      return "the recipient is refused";
    case BounceReason::kUnknown:
      return "no such recipient in the routing tables";
    case BounceReason::kSenderRefused:
      return "the sender is refused";
    case BounceReason::kNoArea:
      return "no echo area for the newsgroup";
    case BounceReason::kPosterRefused:
      return "the poster is refused";
    default:
      return "undeliverable";
  }
}

Outcome WriteBounceFile(Gateway& gateway, BounceReason reason, const std::string& toAddress,
                        const std::string& messagePath, std::string& bouncePath) {
  MailFile bounce;
  Outcome result = WriteBounceFile(gateway, reason, toAddress, ReadMailFile(messagePath), bounce);
  // Assigned on failure too: the path is then the cleared one, not that of an earlier bounce.
  bouncePath = bounce.path;
  return result;
}

Outcome WriteBounceFile(Gateway& gateway, BounceReason reason, const std::string& toAddress,
                        const MailFile& message, MailFile& bounce) {
  // Cleared before anything can fail, so a failed call leaves no old path or bytes behind.
  // `message` must be a different object, since it is still read below.
  bounce = MailFile{};
  const Settings& settings = gateway.settings;
  // Formatted once, so the Received and Date lines of the bounce show the same time.
  const std::string rfcDate = FormatRfcNow(gateway.clock);
  const std::string fromLineDate = FormatLocalTime(gateway.clock);

  if (!message.readable) {
    gateway.log(0, "rmail: fail(open) %s", message.path.c_str());
    return Outcome::kTryAgainLater;
  }
  // A header that does not parse does not stop the bounce, which is then built from whatever
  // fields were filled.
  MailHeader header;
  (void)ParseMailHeader(gateway.clock, message.bytes, header);

  const std::string path = MakeScratchName(gateway, TempdirScratch::kBounceMail);
  AtomicFile file(path);
  if (!file.IsOpen()) {
    gateway.log(0, "rmail: fail(open) %s", path.c_str());
    return Outcome::kTryAgainLater;
  }

  const char* node = settings.Nodename.c_str();
  const char* domain = settings.Domain.c_str();
  std::string text;
  text += Format("From kelpie  %s\n", fromLineDate.c_str());
  text += Format("Received: by %s.%s (%s); %s\n", node, domain, settings.MailerId.c_str(),
                 rfcDate.c_str());
  text += Format("Date: %s\n", rfcDate.c_str());
  text += Format("Message-ID: <%x@%s.%s>\n", static_cast<unsigned>(Crc32String(header.subject)),
                 node, domain);
  text += Format("From: MAILER-DAEMON@%s.%s\n", node, domain);
  text += Format("Subject: %s\n", header.subject.c_str());
  text += Format("To: %s\n", toAddress.c_str());
  text += Format("X-Mailer: %s\n", settings.MailerName.c_str());
  // This empty line ends the header; everything added after it is body.
  text += "\n";
  text += Format("The original message was received at %s\n", rfcDate.c_str());
  text += "\n";
  ProblemSection section = ProblemSectionOf(reason);
  // A reason without a section skips only this part; the transcript and the quoted message still
  // follow.
  if (section.heading) {
    text += section.heading;
    // When the sender is refused, the address at fault is the one the message came from, otherwise
    // the one it was sent to.
    const std::string& value =
        reason == BounceReason::kSenderRefused ? header.fromAddress : header.to;
    text += Format(section.detail, value.c_str());
  }
  text += "\n";
  text += "      ----- Transcript of session follows -----\n";
  // The code is the value of the enumerator plus 500, so renumbering BounceReason changes the
  // codes in the mails.
  text += Format("  ERROR:  %d\n", static_cast<int>(reason) + 500);
  text += "\n";
  text += "   ----- Original message follows -----\n";

  // The message is quoted in pieces of at most 510 bytes, a piece ending at
  // a line feed or at that length.
  LineReader quoted(std::string_view(message.bytes));
  std::string piece;
  while (quoted.ReadPiece(piece_rules::kMailCopyLine, piece)) {
    text += piece;
    // The limit covers the whole bounce, header included, and is tested after a piece is added.
    // With a limit of 1000 and 900 bytes so far, a piece of 300 is kept whole, then the note
    // follows and quoting stops.
    if (static_cast<std::int64_t>(text.size()) > settings.LimitedSize) {
      text += "\n   ----- Truncating message -----\n\n";
      break;
    }
  }

  // A scratch file: the mail it answers stays until its work is committed.
  if (!file.Write(text) || !file.CommitScratch()) {
    gateway.log(0, "rmail: fail(write) %s", path.c_str());
    return Outcome::kTryAgainLater;
  }
  // Filled only once the scratch file is written, so a path returned here names a finished file.
  // The text is moved out and must not be used after this.
  bounce.path = path;
  bounce.bytes = std::move(text);
  bounce.readable = true;
  return Outcome::kDone;
}

Outcome WriteBounce(Gateway& gateway, BounceReason reason, const std::string& toAddress,
                    const std::string& messagePath) {
  std::string bouncePath;
  if (Outcome written = WriteBounceFile(gateway, reason, toAddress, messagePath, bouncePath);
      written != Outcome::kDone)
    return written;
  // The bounce takes the place of the message under the same path, so afterwards the original text
  // remains there only as far as it was quoted.
  if (!MoveFile(bouncePath, messagePath)) {
    gateway.log(0, "rmail: fail(move) %s to %s", bouncePath.c_str(), messagePath.c_str());
    // The scratch file is of no use after a failed move, and a new try makes another; if it cannot
    // be removed, that is only logged and the result stays the same.
    if (!RemoveFile(bouncePath))
      gateway.log(0, "rmail: cannot remove %s: %s", bouncePath.c_str(), std::strerror(errno));
    return Outcome::kTryAgainLater;
  }
  return Outcome::kDone;
}

}  // namespace kelpie
