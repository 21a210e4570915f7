// Echomail to news: one stored echomail message (the bytes a stored-message
// file holds) becomes a Usenet article in memory for the news hub, or, when
// it may not go to news, a mail that DeliverMail returns to its sender.
//
// The head of the text, before the first ordinary line:
//   AREA:<tag>          the echo area (case-blind keyword, tag as it stands)
//   ^AMSGID, ^AFMPT, ^APID   as in netmail (message_kludges.h)
//   Cp:                 read and not used
//   Rt: address         Reply-To text (several lines are joined)
//   Ut:                 no line breaking (width 8192)
//   Xx:                 no X-Newsreader and X-Mailer headers
//
// The trailer (a tear line "---" not followed by "-", the origin line
// " * Origin: ..." right after it, SEEN-BY and PATH lines) is left out of
// the body; the tear text and the origin text feed X-Newsreader and, with
// UseOrigin, Organization.
//
// The article's header, in order:
//   Path: <Nodename>!<host>!<user>     (<Nodename>!<user> when the sender's
//                                       host is Nodename or empty)
//   From: <address> (<FidoNet name>)
//   Newsgroups: <newsgroup>
//   Subject: <subject>
//   Message-ID: <<identifier>@<mail domain>>
//   Date: <date>
//   Sender: news@<mail domain>
//   Reply-To: <Rt: text, else the sender's address>
//   X-Newsreader: <tear text>          gateway headers on, tear text found
//   X-Mailer: <MailerName> (Fidonet Gateway)   gateway headers on
//   Organization: <origin text with UseOrigin, else Organization>
//
// The identifier is that of the MSGID kludge; a message without one gets
// the CRC-32 ("%x") of its subject, its date text and its sender's name,
// each followed by a line feed, so two messages of one node that share a
// subject still have their own identifiers.
#pragma once

#include <string>
#include <string_view>

#include "core/fido_formats.h"
#include "core/line_reader.h"
#include "mail/bounce.h"

namespace kelpie {

struct Gateway;

/// What became of one echomail conversion.
struct EchomailConversion {
  /// The article was made (else the message is shorter than its header).
  bool written = false;
  /// kNone, or kNoArea when the area has no newsgroup that news can take
  /// (no entry, an entry not gated to news, or a name without "." or longer
  /// than 46 characters), or kPosterRefused when the sender's access flags
  /// lack A: the article then goes back to the sender as a mail.
  BounceReason bounceCode = BounceReason::kNone;
  /// The sender's RFC address.
  std::string destination;
  /// The article's bytes (its header lines, the empty line, the body).
  std::string article;
};

/// Converts the stored echomail `stored` (its 190-byte header, then the
/// text) into an article; `name` names the message in log lines.
[[nodiscard]] EchomailConversion ConvertEchomail(Gateway& gateway, std::string_view stored,
                                                 const std::string& name);
/// The same for a message whose header is decoded: `text` is what follows
/// the header (the text and its NUL).
[[nodiscard]] EchomailConversion ConvertEchomail(Gateway& gateway, StoredMessageHeader header,
                                                 std::string_view text);

/// Why the echomail whose text (what follows its stored-message header) is
/// `text` is the gateway's own, come back from a hub (empty when it is not): a ^APATH line
/// names FakeNode (net/node), its MSGID address is FakeNode, or its origin
/// line is the gateway's (its address in parentheses is FakeNode, or the
/// line is the Origin setting). SEEN-BY lines are no sign: a hub lists its
/// downlinks there on every echomail.
std::string OwnEchomailSign(const Gateway& gateway, std::string_view text);

/// Reads the rest of the text from the reader's position and finds the
/// trailer: `tear` gets the text after the last tear line's "---", and
/// `origin` the text after " * Origin:" of an origin line that directly
/// follows a tear line, cut before its last "(". Both are at most 79 bytes
/// and kept untrimmed. True when an origin line was found. The caller reads
/// on from where it was with a reader of its own.
bool FindOrigin(LineReader& text, std::string& origin, std::string& tear);

}  // namespace kelpie
