#include "fidonet_input/netmail_to_rfc.h"

#include <cstdio>
#include <optional>

#include "core/access_flags.h"
#include "core/address_translation.h"
#include "core/charset_settings.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/fido_address.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log_text.h"
#include "core/recipient_check.h"
#include "core/state_files.h"
#include "core/text.h"
#include "fidonet_input/fido_threads.h"
#include "fidonet_input/file_attach.h"
#include "fidonet_input/message_kludges.h"
#include "fidonet_input/message_text.h"
#include "fidonet_input/rfc_text_from_fidonet.h"
#include "fidonet_input/stored_message.h"
#include "platform/atomic_file.h"

namespace kelpie {
namespace {

// Width of a text that is not to be broken ("Ut:").
constexpr int kUnbrokenWidth = 8192;

// What the head of the text (kludges and control lines) says.
struct MessageHead {
  std::string messageId;
  std::string recipient;
  bool toSeen = false;
  std::string replyTo;
  int width = 80;
  bool gatewayHeaders = true;
};

// A Cc line is split into its addresses; each is checked alone, so one
// that is no address is dropped and the others still go out.
void AppendCc(Gateway& gateway, const std::string& line, std::string& ccList) {
  RecipientList list =
      SplitRecipientList(line.size() > 4 ? std::string_view(line).substr(4) : std::string_view());
  for (const std::string& refused : list.refused)
    gateway.log(0, "fido: Cc %s dropped: not an address", LogText(refused).c_str());
  std::size_t start = 0;
  while (start < list.accepted.size()) {
    std::size_t blank = list.accepted.find(' ', start);
    if (blank == std::string::npos) blank = list.accepted.size();
    std::string_view address = std::string_view(list.accepted).substr(start, blank - start);
    start = blank + 1;
    std::size_t added = address.size() + (ccList.empty() ? 0 : 1);
    if (ccList.size() + added > kCcListCapacity) {
      // A cut address would be another address: the entry is left out whole.
      gateway.log(1, "fido: Cc list full, %s left out", LogText(address).c_str());
      continue;
    }
    if (!ccList.empty()) ccList.push_back(' ');
    ccList += address;
  }
}

// Reads one head line; false when it is an ordinary line (the first body
// line).
bool ReadControlLine(Gateway& gateway, const std::string& line, FidoAddress& sender,
                     FidoAddress& origin, std::string& ccList, MessageHead& head) {
  if (!line.empty() && line[0] == '\x01') {
    ReadHeadKludge(gateway, line, sender, origin, head.messageId);
  } else if (StartsWithNoCase(line, "To:")) {
    std::size_t start = SkipSpaces(line, 3);
    std::size_t end = line.find(' ', start);
    head.recipient = CutToCapacity(
        std::string_view(line).substr(start, end == std::string::npos ? end : end - start),
        kRecipientCapacity);
    head.toSeen = true;
  } else if (StartsWithNoCase(line, "Cc:")) {
    AppendCc(gateway, line, ccList);
  } else if (StartsWithNoCase(line, "Rt:")) {
    head.replyTo += line.substr(SkipSpaces(line, 3));
    BlankControlBytes(head.replyTo);
    CutInPlace(head.replyTo, kReplyToCapacity);
  } else if (StartsWithNoCase(line, "Ut:")) {
    head.width = kUnbrokenWidth;
  } else if (StartsWithNoCase(line, "Xx:")) {
    head.gatewayHeaders = false;
  } else {
    return false;
  }
  return true;
}

bool IsUsableDestination(const Gateway& gateway, const std::string& destination) {
  if (destination.find_first_of("!@") == std::string::npos) return false;
  if (EqualsNoCase(destination, gateway.settings.ScanName)) return false;
  return IsRecipientAddress(destination) && destination.size() <= kDestinationCapacity;
}

}  // namespace

NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailMessage& message,
                                 NetmailSource source, const std::string& mailPath) {
  const Settings& settings = gateway.settings;
  NetmailConversion result;
  std::string& destination = result.destination;
  std::string& ccList = result.ccList;
  MessageHead head;
  head.width = settings.Linebreak;

  StoredMessageHeader header = message.header;
  BlankControlBytes(header.fromUserName);
  BlankControlBytes(header.toUserName);
  BlankControlBytes(header.subject);
  std::string date = FidoDateToRfc(gateway.clock, header.DateTime);
  FidoAddress sender{settings.ToNode.zone, header.origNet, header.origNode, 0};
  FidoAddress origin = sender;

  if (source == NetmailSource::kNetmailDirectory) {
    bool forGateway = header.toUserName.find('@') != std::string::npos ||
                      EqualsNoCase(header.toUserName, settings.ScanName);
    if (!forGateway || (header.Attribute & kAttributeSent) != 0) {
      result.status = NetmailConversion::Status::kSkipped;
      return result;
    }
  }
  ++gateway.stats.netmailGated;

  // The head: kludges and control lines up to the first ordinary line,
  // which stays in `line` as the first body line. When the end of the text
  // ends the head, the last line read is the first body line; the NUL that
  // ends the text leaves an empty one. The first body line is read like
  // every other: a line longer than the text-line buffer goes on in the
  // next piece, so nothing of it is lost, and its LF bytes are left out.
  // Only the rest of an overlong control line is dropped.
  LineReader text(message.text);
  PieceRule headRule = piece_rules::kFidoHeadLine.WithBound(kTextLineCapacity - 1);
  headRule.longLine = PieceRule::LongLine::kNextPiece;
  std::string line;
  bool textEnded = false;
  PieceEnd end = PieceEnd::kLineEnd;
  while (end != PieceEnd::kEndOfInput) {
    end = text.Read(headRule, line);
    textEnded = end == PieceEnd::kTextEnd;
    if (!ReadControlLine(gateway, line, sender, origin, ccList, head)) {
      std::erase(line, '\n');
      break;
    }
    std::string rest;
    while (end == PieceEnd::kCut) end = text.Read(headRule, rest);
    if (end == PieceEnd::kTextEnd) textEnded = true;
    if (textEnded) {
      line.clear();
      break;
    }
  }
  if (end == PieceEnd::kEndOfInput) textEnded = true;

  if (head.messageId.empty())
    head.messageId = Format("%x", static_cast<unsigned>(Crc32String(header.subject)));

  std::string fromLineDate = FormatLocalTime(gateway.clock);
  std::string receivedDate = FormatRfcNow(gateway.clock);
  RfcAddressParts from;
  AccessFlags flags = FidoToRfcAddress(gateway, header.fromUserName, sender, from);
  // The address the message came from is checked too when the MSGID claims
  // another one; a refusal goes back by the address it came from.
  const bool claimed = !(origin == sender);
  RfcAddressParts cameFrom = from;
  AccessFlags originFlags = flags;
  if (claimed) originFlags = FidoToRfcAddress(gateway, header.fromUserName, origin, cameFrom);
  std::string& recipient = head.recipient;
  if (head.toSeen) {
    destination = recipient;
  } else {
    recipient = CutToCapacity(header.toUserName, kRecipientCapacity);
    destination = recipient;
  }
  if (!IsUsableDestination(gateway, destination) ||
      (!head.toSeen && recipient.find(' ') != std::string::npos)) {
    destination = from.rfcAddress;
    result.bounceCode = kBounceNoRecipient;
  }
  BlankControlBytes(recipient);

  std::string senderText = FormatFidoAddress(sender);
  gateway.log(0, "fido: %s (%s) -> %s", header.fromUserName.c_str(), senderText.c_str(),
              destination.c_str());
  gateway.log(1, "fido: created %s", mailPath.c_str());
  AtomicFile mail(mailPath);
  if (!mail.IsOpen()) {
    gateway.log(0, "fido: failed create %s", mailPath.c_str());
    return result;
  }
  std::FILE* out = mail.stream();
  // Character set and thread of the message (ASCII messages stay as they were).
  FidoTextKludges kludges = ReadFidoTextKludges(message.text);
  RfcTextFromFidonet rfcText(gateway, message.text, kludges, NodeCharsetOf(gateway, sender),
                             {header.fromUserName, header.subject, recipient});
  std::string references = ReferencesOfReply(gateway, kludges.reply);

  const char* nodeName = settings.Nodename.c_str();
  const char* domain = settings.Domain.c_str();
  StripHighBit(settings, from.localPart);
  std::fprintf(out, "From %s  %s remote from %s.%s\n", from.localPart.c_str(), fromLineDate.c_str(),
               from.host.empty() ? nodeName : from.host.c_str(), domain);
  if (head.gatewayHeaders)
    std::fprintf(out, "Received: by %s.%s (%s); %s\n", nodeName, domain, settings.MailerId.c_str(),
                 receivedDate.c_str());
  else
    std::fprintf(out, "Received: by %s.%s (4.1/SMI-4.1); %s\n", nodeName, domain,
                 receivedDate.c_str());
  std::fprintf(out, "Date: %s\n", date.c_str());
  std::string messageId = MessageIdText(head.messageId) + "@" + from.mailDomain;
  std::fprintf(out, "Message-ID: <%s>\n", messageId.c_str());
  StripHighBit(settings, from.rfcAddress);
  StripHighBit(settings, header.fromUserName);
  std::fprintf(out, "From: %s\n", rfcText.FromValue(from.rfcAddress, header.fromUserName).c_str());
  std::fprintf(out, "Subject: %s\n",
               rfcText.Header(StripHighBit(settings, header.subject), 9).c_str());
  std::fprintf(out, "To: %s\n", rfcText.Header(StripHighBit(settings, recipient), 4).c_str());
  if (!head.replyTo.empty())
    std::fprintf(out, "Reply-To: %s\n", StripHighBit(settings, head.replyTo).c_str());
  else
    std::fprintf(out, "Reply-To: %s\n", from.rfcAddress.c_str());
  if (head.gatewayHeaders) std::fprintf(out, "X-Mailer: %s\n", settings.MailerName.c_str());
  WriteThreadHeaders(out, references);
  std::FILE* body = rfcText.BeginBody(out);

  WriteWrapped(body, line, head.width);
  if (!textEnded) {
    while (ReadBodyLine(text, true, line)) WriteWrapped(body, line, head.width);
  }

  // An attached file taken from Attachdir is removed by the caller, once
  // the mail holding it is delivered.
  std::string attachedFile;
  if ((header.Attribute & kAttributeFileAttached) != 0 &&
      source != NetmailSource::kNetmailDirectory) {
    // A sender far away must not name a file waiting in Attachdir: only a
    // message written here carries one.
    gateway.log(0, "fido: file attach bit of %s cleared: a netmail from a packet carries no file",
                message.path.c_str());
    header.Attribute &= static_cast<std::uint16_t>(~kAttributeFileAttached);
  }
  if ((header.Attribute & kAttributeFileAttached) != 0) {
    bool allowLocalPath =
        source == NetmailSource::kNetmailDirectory && (header.Attribute & kAttributeLocal) != 0;
    if (AppendFileAttach(gateway, body, header.subject, allowLocalPath, &attachedFile) ==
        AttachResult::kTemporaryFailure) {
      // Sent without its file, the netmail would lose it for good: the
      // message waits for a later run, its file kept.
      gateway.log(0, "fido: %s kept waiting: its attached file could not be encoded",
                  message.path.c_str());
      mail.Discard();
      return result;
    }
  }

  if (!rfcText.FinishBody(out)) {
    gateway.log(0, "fido: failed create %s", mailPath.c_str());
    mail.Discard();
    return result;
  }
  long size = std::ftell(out);
  // A scratch file: the stored message stays until its work is held.
  if (!mail.CommitScratch()) {
    gateway.log(0, "fido: failed create %s", mailPath.c_str());
    return result;
  }
  result.status = NetmailConversion::Status::kWritten;
  RememberGatedFromFidonet(gateway, kludges.msgid, messageId, references);
  result.attachedFile = attachedFile;
  RecordMailStat(gateway, from.host, from.localPart, static_cast<std::int32_t>(size), 0);

  // Both checks may fire; each logs its refusal. Both addresses must pass.
  bool barred = HasFlagLetter('T', flags) != 0 || HasFlagLetter('T', originFlags) != 0;
  bool limited = HasFlagLetter('L', flags) != 0 || HasFlagLetter('L', originFlags) != 0;
  bool tooLarge = limited && size > settings.LimitedSize;
  for (bool refused : {barred, tooLarge}) {
    if (!refused) continue;
    if (claimed)
      gateway.log(0, "fido: ACCESS ERROR: %s %s (MSGID %s) - %s", header.fromUserName.c_str(),
                  FormatFidoAddress(origin).c_str(), senderText.c_str(), recipient.c_str());
    else
      gateway.log(0, "fido: ACCESS ERROR: %s %s - %s", header.fromUserName.c_str(),
                  senderText.c_str(), recipient.c_str());
    destination = cameFrom.rfcAddress;
    result.bounceCode = kBounceAccessRefused;
  }
  return result;
}

}  // namespace kelpie
