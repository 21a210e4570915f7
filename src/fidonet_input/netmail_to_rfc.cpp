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

// The sender of a netmail as an RFC address, with its access flags; when
// the MSGID claims another origin than the address the message came from,
// that address is checked too, and a refusal goes back by it.
struct Senders {
  FidoAddress sender, origin;
  RfcAddressParts from, cameFrom;
  AccessFlags flags = 0, originFlags = 0;
  bool claimed = false;
};

Senders IdentifySenders(Gateway& gateway, const std::string& fromUserName,
                        const FidoAddress& sender, const FidoAddress& origin) {
  Senders senders{sender, origin, {}, {}, 0, 0, !(origin == sender)};
  senders.flags = FidoToRfcAddress(gateway, fromUserName, sender, senders.from);
  senders.cameFrom = senders.from;
  senders.originFlags = senders.flags;
  if (senders.claimed)
    senders.originFlags = FidoToRfcAddress(gateway, fromUserName, origin, senders.cameFrom);
  return senders;
}

// The names of an access refusal's log line.
struct RefusalNames {
  const std::string& fromUserName;
  const std::string& recipient;
};

// The access flags of both addresses: T bars the sender, L limits the size
// of its mail. Both checks may fire; each logs its refusal, and the mail
// goes back to the address it came from (BounceReason::kSenderRefused).
void CheckSenderAccess(Gateway& gateway, const Senders& senders, std::int64_t size,
                       const RefusalNames& names, NetmailConversion& result) {
  bool barred =
      HasFlagLetter('T', senders.flags) != 0 || HasFlagLetter('T', senders.originFlags) != 0;
  bool limited =
      HasFlagLetter('L', senders.flags) != 0 || HasFlagLetter('L', senders.originFlags) != 0;
  bool tooLarge = limited && size > gateway.settings.LimitedSize;
  if (!barred && !tooLarge) return;
  std::string senderText = FormatFidoAddress(senders.sender);
  std::string claimText =
      senders.claimed ? " " + FormatFidoAddress(senders.origin) + " (MSGID " + senderText + ")"
                      : " " + senderText;
  for (bool refused : {barred, tooLarge}) {
    if (!refused) continue;
    gateway.log(0, "fido: ACCESS ERROR: %s%s - %s", names.fromUserName.c_str(), claimText.c_str(),
                names.recipient.c_str());
    result.destination = senders.cameFrom.rfcAddress;
    result.bounceCode = BounceReason::kSenderRefused;
  }
}

// Where the mail goes: the To: line of the head, else the message's
// recipient name; one that is no usable address sends the mail back to the
// sender (BounceReason::kRefused).
void ChooseDestination(const Gateway& gateway, const StoredMessageHeader& header,
                       const RfcAddressParts& from, MessageHead& head, NetmailConversion& result) {
  std::string& recipient = head.recipient;
  if (!head.toSeen) recipient = CutToCapacity(header.toUserName, kRecipientCapacity);
  result.destination = recipient;
  if (!IsUsableDestination(gateway, result.destination) ||
      (!head.toSeen && recipient.find(' ') != std::string::npos)) {
    result.destination = from.rfcAddress;
    result.bounceCode = BounceReason::kRefused;
  }
  BlankControlBytes(recipient);
}

// What the head of the mail made of a netmail says.
struct MailHead {
  RfcAddressParts& from;
  StoredMessageHeader& header;
  std::string& recipient;
  MessageHead& head;
  const std::string& date;
  const std::string& fromLineDate;
  const std::string& receivedDate;
  const std::string& references;
};

// Appends `text` as far as "%s" would print it (to its first zero byte).
std::string& operator<<(std::string& head, const std::string& text) {
  return head.append(CutAtNul(text));
}
std::string& operator<<(std::string& head, const char* text) { return head.append(text); }

// Appends the From line and the header of the mail to `head`; returns its
// Message-ID.
std::string AppendMailHead(const Gateway& gateway, std::string& head, RfcTextFromFidonet& rfcText,
                           const MailHead& mail) {
  const Settings& settings = gateway.settings;
  StripHighBit(settings, mail.from.localPart);
  head << "From " << mail.from.localPart << "  " << mail.fromLineDate << " remote from "
       << (mail.from.host.empty() ? settings.Nodename : mail.from.host) << "." << settings.Domain
       << "\n";
  head << "Received: by " << settings.Nodename << "." << settings.Domain << " ("
       << (mail.head.gatewayHeaders ? settings.MailerId.c_str() : "4.1/SMI-4.1") << "); "
       << mail.receivedDate << "\n";
  head << "Date: " << mail.date << "\n";
  std::string messageId = MessageIdText(mail.head.messageId) + "@" + mail.from.mailDomain;
  head << "Message-ID: <" << messageId << ">\n";
  StripHighBit(settings, mail.from.rfcAddress);
  StripHighBit(settings, mail.header.fromUserName);
  // Each value as far as "%s" would print it.
  auto value = [&head](auto&& append) {
    const std::size_t start = head.size();
    append();
    if (std::size_t nul = head.find('\0', start); nul != std::string::npos) head.resize(nul);
  };
  head << "From: ";
  value([&] { rfcText.AppendFromValue(head, mail.from.rfcAddress, mail.header.fromUserName); });
  head << "\nSubject: ";
  value([&] { rfcText.AppendHeader(head, StripHighBit(settings, mail.header.subject), 9); });
  head << "\nTo: ";
  value([&] { rfcText.AppendHeader(head, StripHighBit(settings, mail.recipient), 4); });
  head << "\n";
  if (!mail.head.replyTo.empty())
    head << "Reply-To: " << StripHighBit(settings, mail.head.replyTo) << "\n";
  else
    head << "Reply-To: " << mail.from.rfcAddress << "\n";
  if (mail.head.gatewayHeaders) head << "X-Mailer: " << settings.MailerName << "\n";
  AppendThreadHeaders(head, mail.references);
  return messageId;
}

// The dates of the present moment in a mail's From line and Received:
// line, made once for each second of the run.
struct NowTexts {
  bool made = false;
  std::int64_t second = 0;
  std::string fromLine, received;
};

const NowTexts& NowTextsOf(Gateway& gateway) {
  NowTexts& now = gateway.moduleState.Get<NowTexts>();
  std::int64_t second = gateway.clock.Now();
  if (!now.made || now.second != second)
    now = {true, second, FormatLocalTime(gateway.clock), FormatRfcNow(gateway.clock)};
  return now;
}

// What the head of a netmail's text sets.
struct HeadFields {
  FidoAddress& sender;
  FidoAddress& origin;
  std::string& ccList;
  MessageHead& head;
};

// Reads the head of the text into `fields`; `line` gets the first body
// line. True when the text ended with the head.
bool ReadHead(Gateway& gateway, LineReader& text, const HeadFields& fields, std::string& line) {
  PieceRule headRule = piece_rules::kFidoHeadLine.WithBound(kTextLineCapacity - 1);
  headRule.longLine = PieceRule::LongLine::kNextPiece;
  bool textEnded = false;
  PieceEnd end = PieceEnd::kLineEnd;
  while (end != PieceEnd::kEndOfInput) {
    end = text.Read(headRule, line);
    textEnded = end == PieceEnd::kTextEnd;
    if (!ReadControlLine(gateway, line, fields.sender, fields.origin, fields.ccList, fields.head)) {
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
  return textEnded || end == PieceEnd::kEndOfInput;
}

// The file a netmail of the netmail directory attaches, encoded into the
// body; false (logged) when it could not be encoded: sent without its file,
// the netmail would lose it for good, so the message waits for a later run,
// its file kept. A sender far away must not name a file waiting in
// Attachdir: only a message written here carries one, and the attach bit
// of one from a packet is cleared.
bool AttachFile(Gateway& gateway, const NetmailView& message, NetmailSource source,
                StoredMessageHeader& header, std::string& body, std::string& attachedFile) {
  if ((header.Attribute & kAttributeFileAttached) != 0 &&
      source != NetmailSource::kNetmailDirectory) {
    gateway.log(0, "fido: file attach bit of %s cleared: a netmail from a packet carries no file",
                message.path.c_str());
    header.Attribute &= static_cast<std::uint16_t>(~kAttributeFileAttached);
  }
  if ((header.Attribute & kAttributeFileAttached) == 0) return true;
  bool allowLocalPath =
      source == NetmailSource::kNetmailDirectory && (header.Attribute & kAttributeLocal) != 0;
  if (AppendFileAttach(gateway, body, header.subject, allowLocalPath, &attachedFile) ==
      AttachResult::kTemporaryFailure) {
    gateway.log(0, "fido: %s kept waiting: its attached file could not be encoded",
                message.path.c_str());
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Writes the mail as a scratch file: never synced, the stored message stays
// until its work is committed.
bool WriteScratchMail(Gateway& gateway, const std::string& mailPath, const std::string& mail) {
  gateway.log(1, "fido: created %s", mailPath.c_str());
  AtomicFile file(mailPath);
  return file.IsOpen() && file.Write(mail) && file.CommitScratch();
}

// The conversion of ConvertNetmail; with `mailPath` the mail is also
// written as that scratch file (before anything else is recorded of it).
NetmailConversion Convert(Gateway& gateway, const NetmailView& message, NetmailSource source,
                          const std::string* mailPath) {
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
  std::string line;
  const bool textEnded = ReadHead(gateway, text, {sender, origin, ccList, head}, line);

  if (head.messageId.empty())
    head.messageId = Format("%x", static_cast<unsigned>(Crc32String(header.subject)));

  const NowTexts& now = NowTextsOf(gateway);
  const std::string& fromLineDate = now.fromLine;
  const std::string& receivedDate = now.received;
  Senders senders = IdentifySenders(gateway, header.fromUserName, sender, origin);
  RfcAddressParts& from = senders.from;
  std::string& recipient = head.recipient;
  ChooseDestination(gateway, header, from, head, result);

  std::string senderText = FormatFidoAddress(sender);
  gateway.log(0, "fido: %s (%s) -> %s", header.fromUserName.c_str(), senderText.c_str(),
              destination.c_str());
  // The mail is made in one string: its head, then its body.
  std::string& mail = result.mail;
  mail.reserve(1024 + message.text.size() + message.text.size() / 8);
  // Character set and thread of the message (ASCII messages stay as they were).
  FidoTextKludges kludges = ReadFidoTextKludges(message.text);
  RfcTextFromFidonet rfcText(gateway, message.text, kludges, NodeCharsetOf(gateway, sender),
                             {header.fromUserName, header.subject, recipient});
  std::string references = ReferencesOfReply(gateway, kludges.reply);

  const std::string messageId =
      AppendMailHead(gateway, mail, rfcText,
                     {from, header, recipient, head, date, fromLineDate, receivedDate, references});
  std::string& body = rfcText.BeginBody(mail);

  AppendWrapped(body, line, head.width);
  if (!textEnded) {
    while (ReadBodyLine(text, true, line)) AppendWrapped(body, line, head.width);
  }

  // An attached file taken from Attachdir is removed by the caller, once
  // the mail holding it is delivered.
  std::string attachedFile;
  if (!AttachFile(gateway, message, source, header, body, attachedFile)) {
    mail.clear();
    return result;
  }
  rfcText.FinishBody(mail);
  if (mailPath != nullptr && !WriteScratchMail(gateway, *mailPath, mail)) {
    gateway.log(0, "fido: failed create %s", mailPath->c_str());
    mail.clear();
    return result;
  }
  const auto size = static_cast<std::int64_t>(result.mail.size());
  result.status = NetmailConversion::Status::kWritten;
  RememberGatedFromFidonet(gateway, kludges.msgid, messageId, references);
  result.attachedFile = attachedFile;
  RecordMailStat(gateway, from.host, from.localPart, static_cast<std::int32_t>(size), 0);

  CheckSenderAccess(gateway, senders, size, {header.fromUserName, recipient}, result);
  return result;
}

}  // namespace

NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailView& message,
                                 NetmailSource source) {
  return Convert(gateway, message, source, nullptr);
}

NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailMessage& message,
                                 NetmailSource source) {
  return Convert(gateway, {message.header, message.text, message.path}, source, nullptr);
}

NetmailConversion ConvertNetmail(Gateway& gateway, const NetmailMessage& message,
                                 NetmailSource source, const std::string& mailPath) {
  return Convert(gateway, {message.header, message.text, message.path}, source, &mailPath);
}

}  // namespace kelpie
