// The run-wide configuration values, named like their kelpie.cfg keywords.
#pragma once

#include <cstdint>
#include <string>

#include "core/access_flags.h"
#include "core/fido_address.h"
#include "core/text.h"

namespace kelpie {

/// Capacities of the text settings (characters, terminator excluded).
namespace capacity {
inline constexpr std::size_t kDomain = 31;
inline constexpr std::size_t kNodename = 15;
inline constexpr std::size_t kMailHost = 15;
inline constexpr std::size_t kNewsHost = 15;
inline constexpr std::size_t kNewsHostAlias = 63;
/// Directory and file settings (Spooldir, Tempdir, HomeDir, InMail,
/// InNews, Outbound, NetmailDir, Attachdir, the log file) hold their whole
/// value: a path cut short names another directory, or none. A value
/// longer than the system's path limit stops the run.
inline constexpr std::size_t kDirectory = std::string::npos;
inline constexpr std::size_t kOrganization = 87;
inline constexpr std::size_t kScanName = 15;
inline constexpr std::size_t kOrigin = 79;
/// Program and argument settings (UnArc, Encoder, a neighbour's unbatcher
/// word, compressor program and arguments) hold their whole value: a
/// program path longer than 15 characters cut short would start another
/// program or none. Only the configuration reader's line bounds them.
inline constexpr std::size_t kWholeValue = std::string::npos;
inline constexpr std::size_t kPacketPassword = 8;
inline constexpr std::size_t kSystemName = 15;                  // -s and SystemEntry names
inline constexpr std::size_t kFileName = 79;                    // -b, -e
inline constexpr std::size_t kLogFileName = std::string::npos;  // -l, kept whole
}  // namespace capacity

struct Settings {
  std::string Domain;
  std::string Nodename;
  int UsePercentHack = 0;
  std::string MailHost;
  std::string NewsHost;
  std::string NewsHostAlias;
  int UseFullAddr = 0;
  std::string Spooldir;
  std::string Tempdir;
  std::string HomeDir;
  std::string Organization;
  int UseOrigin = 0;
  FidoAddress FakeNode;
  FidoAddress ToNode;
  std::string ScanName = "uucp";
  std::int32_t Split = 11500;
  std::int32_t Linebreak = 80;
  int StripHibit = 0;
  int UseHPFS = 0;
  std::string Origin = " * Origin: ";
  std::string InMail;
  std::string InNews;
  std::string Outbound;
  std::string UnArcProgram;
  std::string UnArcArguments;
  std::string NetmailDir;
  std::uint16_t MessageAttributes = 0;
  std::string Encoder;
  /// Empty: outgoing jobs are written into the spool. Else the program (and
  /// its leading arguments, split at blanks) that queues them with the UUCP
  /// transport, Taylor UUCP's uux: see uucp_output/uux_jobs.h.
  std::string Uux;
  std::string Attachdir;
  int KillSent = 0;
  int UseRfcDupeCheck = 0;
  AccessFlags UserFlags = 0;
  AccessFlags NodeFlags = 0;
  int UseMailLog = 0;
  int UseNewsLog = 0;
  std::int32_t LimitedSize = 8192;
  /// The most areas AutoSubscribe makes in one run.
  std::int32_t AutoSubscribeLimit = 50;
  int UseFidonetOrg = 0;
  std::string PacketPassword;
  // Bounds of what a peer or a neighbour sends (docs/hostile-input.md); a
  // value below 1 counts as 1.
  std::int32_t MaxPacketSize = 64 * 1024 * 1024;  // an inbound packet, in bytes
  std::int32_t MaxBatchSize = 256 * 1024 * 1024;  // a decompressed news batch
  std::int32_t MaxArticleSize = 4 * 1024 * 1024;  // one article
  std::int32_t MaxFailedRuns = 3;         // runs in a row a bundle or compressed batch may fail
  std::string FidoCharset = "CP437";      // FTS-5003 identifier of FidoNet texts
  std::string RfcCharset = "ISO-8859-1";  // undeclared 8-bit Internet text

  // Identification texts, built from the host's version numbers before the
  // configuration file is read.
  std::string MailerId;    // "kelpie-032-OS/2-%d%d"
  std::string MailerName;  // "kelpie 0.32 (OS/2 %d.%d)"
  std::string TearLine;    // "--- kelpie 0.32 (OS/2 %d.%d)"
};

/// StripHighBit (core/text.h) as the StripHibit setting says.
inline std::string& StripHighBit(const Settings& settings, std::string& text) {
  return StripHighBit(settings.StripHibit != 0, text);
}

/// The program's version, the one place it is written: the banner, the
/// mailer id and name and the tear line are made from it.
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 32;
/// The program banner of the log: "Kelpie v0.32(OS/2)".
inline const std::string kBanner =
    "Kelpie v" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "(OS/2)";

}  // namespace kelpie
