/*
 * Builds a delivery report around a message that could not be delivered and puts it in that
 * message's place. WriteBounceFile composes the report in a temporary file, quoting the message up
 * to a size limit, and WriteBounce moves the report over the message path only once it is
 * complete. The message is read twice: first for its header fields, then from the start for the
 * quotation. A failure before the move is logged and leaves the message file as it was.
 */
#include "rfc_input/bounce.h"

#include <cstdint>
#include <cstdio>

#include "core/crc32.h"
#include "core/dates.h"
#include "core/gateway.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "rfc_input/rfc_header.h"
#include "uucp_input/spool_names.h"

namespace kelpie {
namespace {

// The quoted message is copied in pieces of at most this many bytes, a
// piece ending at a line feed or at this length.
constexpr std::size_t kPieceLength = 510;

struct ProblemSection {
  const char* heading = nullptr;
  const char* detail = nullptr;  // holds "%s" when the detail names an address
};

// A reason not listed here yields null pointers, so the caller must test the heading before it
// formats the detail.
ProblemSection ProblemSectionOf(int reason) {
  switch (reason) {
    case bounce_reason::kRefused:
      return {"   ----- The following addresses had delivery problems -----\n", "'%s'  (unrecoverable error)\n"};
    case bounce_reason::kUnknown:
      return {"   ----- The following addresses had delivery problems -----\n",
              "'%s'  (not found in routing tables)\n"};
    case bounce_reason::kSenderRefused:
      return {"   ----- The following address had delivery problems -----\n", "'%s'  (access violation)\n"};
    case bounce_reason::kNoArea:
      return {"   ----- The following article had delivery problems -----\n", "      (table lookup error)\n"};
    case bounce_reason::kPosterRefused:
      return {"   ----- The following article had delivery problems -----\n", "      (access violation)\n"};
    default:
      return {};
  }
}

// Reads the next piece of the message: through the next line feed, at most
// kPieceLength bytes. False at the end of the file.
bool ReadPiece(std::FILE* file, std::string& piece) {
  piece.clear();
  // An int, so that the byte 0xFF stays distinct from EOF.
  int c;
  // The size is tested before the read, so no byte is taken and lost once the piece is full: a
  // line of 1200 bytes comes back as 510, 510 and 180.
  while (piece.size() < kPieceLength && (c = std::fgetc(file)) != EOF) {
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // A last line without a line feed still counts as a piece. A read error ends the loop like the
  // end of the file does; the caller tells them apart with ferror.
  return !piece.empty();
}

}  // namespace

int WriteBounceFile(Gateway& gateway, int reason, const std::string& toAddress, const std::string& messagePath,
                    std::string& bouncePath) {
  bouncePath.clear();
  const Settings& settings = gateway.settings;
  const std::string rfcDate = FormatRfcNow(gateway.clock);
  const std::string fromLineDate = FormatLocalTime(gateway.clock);

  FileHandle message = OpenFile(messagePath, "rb");
  if (!message) {
    gateway.log(0, "rmail: fail(open) %s", messagePath.c_str());
    return 1;
  }
  MailHeader header;
  std::int32_t size = 0;
  ParseMailHeader(gateway.clock, message.get(), header, size);
  // Parsing has moved the file position; the quotation must start with the header lines again.
  std::fseek(message.get(), 0, SEEK_SET);

  const std::string path = MakeUniqueFileName(gateway, settings.Tempdir, "mail", "tmp");
  AtomicFile bounce(path);
  if (!bounce.IsOpen()) {
    gateway.log(0, "rmail: fail(open) %s", path.c_str());
    return 1;
  }

  const char* node = settings.Nodename.c_str();
  const char* domain = settings.Domain.c_str();
  std::string text;
  text += Format("From kelpie  %s\n", fromLineDate.c_str());
  text += Format("Received: by %s.%s (%s); %s\n", node, domain, settings.MailerId.c_str(), rfcDate.c_str());
  text += Format("Date: %s\n", rfcDate.c_str());
  text += Format("Message-ID: <%x@%s.%s>\n", static_cast<unsigned>(Crc32String(header.subject)), node, domain);
  text += Format("From: MAILER-DAEMON@%s.%s\n", node, domain);
  text += Format("Subject: %s\n", header.subject.c_str());
  text += Format("To: %s\n", toAddress.c_str());
  text += Format("X-Mailer: %s\n", settings.MailerName.c_str());
  text += "\n";
  text += Format("The original message was received at %s\n", rfcDate.c_str());
  text += "\n";
  ProblemSection section = ProblemSectionOf(reason);
  if (section.heading) {
    text += section.heading;
    // Only a refused sender is named by the From address. Details without "%s" ignore the
    // argument.
    const std::string& value = reason == bounce_reason::kSenderRefused ? header.fromAddress : header.to;
    text += Format(section.detail, value.c_str());
  }
  text += "\n";
  text += "      ----- Transcript of session follows -----\n";
  // A reason of 3, for example, is printed as 503.
  text += Format("  ERROR:  %d\n", reason + 500);
  text += "\n";
  text += "   ----- Original message follows -----\n";
  bounce.Write(text);

  // The report text counts towards LimitedSize. The test follows each write, so the limit can be
  // passed by up to one piece: with a limit of 1000 and 700 bytes of text, a 510-byte piece is
  // still written (1210) and then the notice.
  std::int64_t written = static_cast<std::int64_t>(text.size());
  std::string piece;
  while (ReadPiece(message.get(), piece)) {
    bounce.Write(piece);
    written += static_cast<std::int64_t>(piece.size());
    if (written > settings.LimitedSize) {
      bounce.Write("\n   ----- Truncating message -----\n\n");
      break;
    }
  }
  // Must be asked before the stream is closed on the next line.
  bool readFailed = std::ferror(message.get()) != 0;
  message.reset();

  if (readFailed) {
    gateway.log(0, "rmail: fail(read) %s", messagePath.c_str());
    return 1;  // the bounce is discarded with its AtomicFile
  }
  if (!bounce.Commit()) {
    gateway.log(0, "rmail: fail(write) %s", path.c_str());
    return 1;
  }
  // Set only after the commit, so a caller never receives the name of an unfinished bounce.
  bouncePath = path;
  return 0;
}

int WriteBounce(Gateway& gateway, int reason, const std::string& toAddress, const std::string& messagePath) {
  std::string bouncePath;
  if (WriteBounceFile(gateway, reason, toAddress, messagePath, bouncePath) != 0) return 1;
  if (!MoveFile(bouncePath, messagePath)) {
    gateway.log(0, "rmail: fail(move) %s to %s", bouncePath.c_str(), messagePath.c_str());
    // Without this the finished bounce would stay behind in Tempdir.
    RemoveFile(bouncePath);
    return 1;
  }
  return 0;
}

}  // namespace kelpie
