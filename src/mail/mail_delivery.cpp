#include "mail/mail_delivery.h"

#include <cstdint>
#include <vector>

#include "core/access_flags.h"
#include "core/address_translation.h"
#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/recipient_check.h"
#include "core/rfc_header.h"
#include "core/spool_names.h"
#include "core/state_files.h"
#include "core/text.h"
#include "fidonet_output/mail_to_netmail.h"
#include "mail/bounce.h"
#include "mail/mail_loop.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "uucp_output/mail_jobs.h"

namespace kelpie {
namespace {

// Capacity of the user, host and domain parts of a recipient and of the
// node name of a point host name.
constexpr std::size_t kPartCapacity = 31;

// The bounce made during one delivery, in Tempdir, with its bytes; the file
// is removed when it goes out of scope or is replaced by a bounce of it.
class BounceFile {
 public:
  BounceFile() = default;
  BounceFile(const BounceFile&) = delete;
  BounceFile& operator=(const BounceFile&) = delete;
  ~BounceFile() { Replace(MailFile{}); }
  bool empty() const { return file_.path.empty(); }
  const MailFile& file() const { return file_; }
  void Replace(MailFile file) {
    // A bounce left behind in Tempdir is only litter, but it is told.
    if (!file_.path.empty() && !RemoveFile(file_.path)) failedRemoval_ = file_.path;
    file_ = std::move(file);
  }
  /// The bounce file that could not be removed, if any.
  const std::string& failedRemoval() const { return failedRemoval_; }

 private:
  MailFile file_;
  std::string failedRemoval_;
};

// The text with every control byte shown as "?", for log lines.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = '?';
  }
  return out;
}

// A label made of `letter` and a decimal number of 0..32767.
bool ParseNumberedLabel(std::string_view label, char letter, std::int16_t& value) {
  if (label.size() < 2 || label.size() > 6 || label.front() != letter) return false;
  std::int32_t number = 0;
  for (char c : label.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number > 32767) return false;
  value = static_cast<std::int16_t>(number);
  return true;
}

// The FidoNet side of a recipient.
struct FidoRecipient {
  std::string name;
  FidoAddress address;
  AccessFlags flags = 0;
};

bool FindFidoRecipient(const Gateway& gateway, const std::string& user, const std::string& host,
                       const std::string& domain, FidoRecipient& out) {
  const Settings& settings = gateway.settings;
  const ConfigTables& tables = gateway.tables;
  if (!EqualsNoCase(domain, settings.Domain)) return false;

  const bool gatewayHost = EqualsNoCase(host, settings.Nodename);
  if (gatewayHost) {
    if (const FidoUserEntry* entry = FindFidoUser(tables, user)) {
      out.name = entry->fidoName;
      out.address = entry->address;
      out.flags = entry->flags;
      return true;
    }
  }
  if (const FidoNodeEntry* node = FindFidoNode(tables, host)) {
    out.name = LocalPartToFidoName(user);
    out.address = node->address;
    out.flags = node->flags;
    return true;
  }
  // The gateway's own host name stands for its users and a node of that
  // name only.
  if (gatewayHost) return false;
  FidoAddress address;
  if (ParseFidoHostName(host, address)) {
    out.name = LocalPartToFidoName(user);
    out.address = address;
    out.flags = GetAccessFlags(tables, address);
    return true;
  }
  std::string nodeName;
  int point = 0;
  if (ParsePointHostName(host, nodeName, point)) {
    if (const FidoNodeEntry* node = FindFidoNode(tables, nodeName)) {
      out.name = LocalPartToFidoName(user);
      out.address = node->address;
      out.address.point = static_cast<std::int16_t>(point);
      out.flags = node->flags;
      return true;
    }
  }
  return false;
}

// True when a bounce to the address could be queued and reach someone: the
// address becomes the recipient word of an rmail job (see
// core/recipient_check.h), and one without any address (a mail without a
// From: line) reaches no one.
bool CanTakeBounce(std::string_view address) { return IsRecipientAddress(address); }

// One delivery: the mail as arrived, and the bounce written from it (the
// mail file itself is never changed).
struct Delivery {
  Gateway& gateway;
  const std::string& ccList;
  const MailFile& mail;
  const std::string& mailPath;
  BounceFile bounce;
  MailHeader header;  // of the work file, once read (Header())
  bool headerRead = false;

  ~Delivery() {
    bounce.Replace(MailFile{});
    if (!bounce.failedRemoval().empty())
      gateway.log(0, "rmail: cannot remove %s", bounce.failedRemoval().c_str());
  }
  const MailFile& work() const { return bounce.empty() ? mail : bounce.file(); }
  // The header of the work file, read at the first call.
  const MailHeader& Header() {
    if (!headerRead) (void)ParseMailHeader(gateway.clock, work().bytes, header);
    headerRead = true;
    return header;
  }

  // Queues the mail (or the bounce already made) for UUCP.
  Outcome Forward(const std::string& destination, const std::string& systemName) {
    if (QueueMail(gateway, destination, ccList, systemName, work()) != Outcome::kDone) {
      gateway.log(0, "rmail: failed to queue mail for %s (%s), kept for the next run",
                  LogText(destination).c_str(), mailPath.c_str());
      return Outcome::kTryAgainLater;
    }
    return Outcome::kDone;
  }

  // Turns the work file into a bounce with the reason code addressed to
  // `toAddress`.
  Outcome MakeBounce(BounceReason reason, const std::string& toAddress) {
    if (HasControlBytes(toAddress)) {
      gateway.log(
          0, "rmail: bounce address holds control characters: %s (%s), mail cannot be returned",
          Printable(toAddress).c_str(), mailPath.c_str());
      return Outcome::kSetAside;
    }
    MailFile made;
    if (WriteBounceFile(gateway, reason, toAddress, work(), made) != Outcome::kDone) {
      gateway.log(0, "rmail: failed to write bounce to %s (%s), kept for the next run",
                  LogText(toAddress).c_str(), mailPath.c_str());
      return Outcome::kTryAgainLater;
    }
    bounce.Replace(std::move(made));
    return Outcome::kDone;
  }

  // Bounces the mail to its sender and queues the bounce for UUCP.
  Outcome BounceToSender(BounceReason reason, const std::string& sender,
                         const std::string& recipient) {
    if (IsNeverBounced(Header())) {
      // A delivery report is never answered by another: no mail loop.
      gateway.log(0,
                  "rmail: mail for %s from <%s> dropped: a delivery report is never bounced (%s)",
                  LogText(recipient).c_str(), LogText(sender).c_str(), mailPath.c_str());
      return Outcome::kDone;
    }
    if (!CanTakeBounce(sender)) {
      if (sender.empty())
        gateway.log(0, "rmail: no sender address in %s, mail cannot be returned", mailPath.c_str());
      else
        gateway.log(0, "rmail: bounce address is not an address: %s (%s), mail cannot be returned",
                    LogText(sender).c_str(), mailPath.c_str());
      return Outcome::kSetAside;
    }
    Outcome made = MakeBounce(reason, sender);
    if (made != Outcome::kDone) return made;
    Outcome forwarded = Forward(sender, std::string());
    if (forwarded == Outcome::kDone)
      gateway.log(0, "rmail: mail for %s bounced back to <%s>: %s", LogText(recipient).c_str(),
                  LogText(sender).c_str(), BounceReasonText(reason));
    return forwarded;
  }

  Outcome Convert(const FidoRecipient& recipient) {
    if (ConvertMailToNetmail(gateway, recipient.name, recipient.address, work(), recipient.flags) !=
        Outcome::kDone) {
      gateway.log(0, "rmail: failed to convert mail for %s to %s (%s), kept for the next run",
                  recipient.name.c_str(), FormatFidoAddress(recipient.address).c_str(),
                  mailPath.c_str());
      return Outcome::kTryAgainLater;
    }
    return Outcome::kDone;
  }
};

}  // namespace

int CountLabels(std::string_view name) {
  int labels = 1;
  for (char c : name)
    if (c == '.') ++labels;
  return labels;
}

bool ParseFidoHostName(std::string_view host, FidoAddress& address) {
  std::string name = ToLowerAscii(CutToCapacity(host, kPartCapacity));
  std::vector<std::string_view> labels = SplitAt(name, '.');
  FidoAddress parsed;
  std::size_t first = 0;
  if (labels.size() == 4) {
    if (!ParseNumberedLabel(labels[0], 'p', parsed.point)) return false;
    first = 1;
  } else if (labels.size() != 3) {
    return false;
  }
  if (!ParseNumberedLabel(labels[first], 'f', parsed.node) ||
      !ParseNumberedLabel(labels[first + 1], 'n', parsed.net) ||
      !ParseNumberedLabel(labels[first + 2], 'z', parsed.zone))
    return false;
  address = parsed;
  return true;
}

bool ParsePointHostName(std::string_view host, std::string& nodeName, int& point) {
  std::string name = CutToCapacity(host, kPartCapacity);
  std::vector<std::string_view> labels = SplitAt(name, '.');
  if (labels.size() != 2 || labels[1].empty()) return false;
  std::string first = ToLowerAscii(labels[0]);
  std::int16_t number = 0;
  if (!ParseNumberedLabel(first, 'p', number)) return false;
  nodeName = std::string(labels[1]);
  point = number;
  return true;
}

std::optional<RecipientParts> SplitRecipientAddress(std::string_view address,
                                                    std::string_view ownDomain,
                                                    std::string_view nodename) {
  // The address as it stands, or rewritten below.
  std::string rewritten;
  std::string_view text = address;

  // host!rest becomes rest@host (only the first "!").
  std::size_t bang = text.find('!');
  if (bang != std::string::npos) {
    rewritten = std::string(text.substr(bang + 1)) + "@" + std::string(text.substr(0, bang));
    text = rewritten;
  }

  // user%host[@relay] becomes user@host[.relay].
  std::size_t percent = text.find('%');
  if (percent != std::string::npos) {
    std::string localPart(text.substr(0, percent));
    std::string rest(text.substr(percent + 1));
    std::size_t at = rest.find('@');
    if (at == std::string::npos)
      rewritten = localPart + "@" + rest;
    else
      rewritten = localPart + "@" + rest.substr(0, at) + "." + rest.substr(at + 1);
    text = rewritten;
  }

  std::size_t at = text.find('@');
  std::string splitUser, splitHost, splitDomain;
  if (at == std::string::npos) {
    splitUser = text;
    splitHost = nodename;
    splitDomain = ownDomain;
  } else {
    std::string_view mailDomain = text.substr(at + 1);
    // The address as given ends with "." and the own domain.
    const bool underOwnDomain =
        address.size() > ownDomain.size() &&
        address[address.size() - ownDomain.size() - 1] == '.' &&
        EqualsNoCase(address.substr(address.size() - ownDomain.size()), ownDomain);
    if (EqualsNoCase(mailDomain, ownDomain)) {
      splitUser = text.substr(0, at);
      splitHost = nodename;
      splitDomain = ownDomain;
    } else if (mailDomain.find('.') == std::string_view::npos) {
      splitUser = text.substr(0, at);
      splitHost = mailDomain;
      splitDomain = ownDomain;
    } else if (underOwnDomain) {
      splitUser = text.substr(0, at);
      // The last as many labels as the own domain has are the domain, the
      // labels before them the host.
      int domainLabels = CountLabels(ownDomain);
      std::size_t cut = mailDomain.size();
      int seen = 0;
      while (seen < domainLabels && cut != std::string::npos && cut > 0) {
        cut = mailDomain.rfind('.', cut - 1);
        ++seen;
      }
      if (cut == std::string::npos || cut == 0) {
        splitHost.clear();
        splitDomain = cut == 0 ? mailDomain.substr(1) : mailDomain;
      } else {
        splitHost = mailDomain.substr(0, cut);
        splitDomain = mailDomain.substr(cut + 1);
      }
    } else {
      return std::nullopt;
    }
  }
  return RecipientParts{CutToCapacity(splitUser, kPartCapacity),
                        CutToCapacity(splitHost, kPartCapacity),
                        CutToCapacity(splitDomain, kPartCapacity)};
}

Outcome RouteMail(Gateway& gateway, const MailRequest& request, const MailFile& mail) {
  const Settings& settings = gateway.settings;
  const BounceReason errorCode = request.bounceReason;
  const std::string& ccList = request.ccList;
  const std::string& fromSystem = request.fromSystem;
  std::string recipient = request.recipient;
  ++gateway.stats.mailsDelivered;

  if (!mail.readable) {
    gateway.log(0, "rmail: fail(open) %s", mail.path.c_str());
    return Outcome::kTryAgainLater;
  }
  Delivery delivery{gateway, ccList, mail, mail.path, {}, {}, false};

  // Asked for a bounce: the mail becomes a bounce addressed to the recipient.
  if (errorCode != BounceReason::kNone) {
    Outcome made = delivery.MakeBounce(errorCode, recipient);
    if (made != Outcome::kDone) return made;
    gateway.log(0, "rmail: a mail goes back to <%s> as a bounce: %s", LogText(recipient).c_str(),
                BounceReasonText(errorCode));
  }

  const std::int32_t size = MailSize(delivery.work().bytes);
  // A bounce made above has a header of its own.
  const bool headerKnown = errorCode == BounceReason::kNone && request.receivedLines >= 0;
  if (headerKnown ? request.receivedLines >= kMailLoopReceivedLines
                  : IsMailLoop(delivery.Header())) {
    const MailHeader& header = delivery.Header();
    gateway.log(0, "rmail: mail for %s from <%s> has %d Received: lines, set aside as a loop (%s)",
                LogText(recipient).c_str(), LogText(header.fromAddress).c_str(),
                header.receivedLines, mail.path.c_str());
    return Outcome::kSetAside;
  }

  std::size_t blank = recipient.find(' ');
  if (blank != std::string::npos) recipient.resize(blank);
  for (char& c : recipient) c = ToLowerAscii(c);

  // A recipient is an address, never an argument. One that is no address
  // is unknown: with a control byte it is never queued or converted, and
  // one that begins with "-" or holds a shell character is never queued
  // for UUCP, where it would be a word of an rmail command line (on the
  // FidoNet side a name such as o'brien is a name like any other).
  auto notAnAddress = [&]() {
    const MailHeader& header = delivery.Header();
    gateway.log(0, "rmail: recipient is not an address: %s - %s", LogText(recipient).c_str(),
                LogText(header.fromAddress).c_str());
    if (errorCode != BounceReason::kNone)
      return Outcome::kSetAside;  // the bounce itself has nowhere to go
    return delivery.BounceToSender(BounceReason::kUnknown, header.fromAddress, recipient);
  };
  auto forward = [&](const std::string& system) {
    return IsRecipientAddress(recipient) ? delivery.Forward(recipient, system) : notAnAddress();
  };
  if (HasControlBytes(recipient)) return notAnAddress();

  std::optional<RecipientParts> own =
      SplitRecipientAddress(recipient, settings.Domain, settings.Nodename);
  const bool foreign = !own;
  const RecipientParts parts = own.value_or(RecipientParts{});
  const std::string& user = parts.user;
  const std::string& host = parts.host;
  const std::string& domain = parts.domain;

  FidoAddress fidonetOrgAddress;
  if (errorCode == BounceReason::kNone && settings.UseFidonetOrg &&
      EqualsNoCase(fromSystem, settings.Nodename) && EqualsNoCase(domain, settings.Domain) &&
      ParseFidoHostName(host, fidonetOrgAddress))
    return forward(settings.MailHost);
  if (foreign) return forward(std::string());
  if (FindSystem(gateway.tables, host)) return forward(std::string());

  FidoRecipient fido;
  Outcome result = Outcome::kDone;
  if (!FindFidoRecipient(gateway, user, host, domain, fido)) {
    result =
        delivery.BounceToSender(BounceReason::kUnknown, delivery.Header().fromAddress, recipient);
  } else if (errorCode != BounceReason::kNone) {
    result = delivery.Convert(fido);
  } else if (HasFlagLetter('T', fido.flags) ||
             (HasFlagLetter('L', fido.flags) && size > settings.LimitedSize)) {
    std::string sender = delivery.Header().fromAddress;
    result = delivery.BounceToSender(BounceReason::kRefused, sender, recipient);
    // The rmail line of the bounce's job carried the sender as StripHighBit
    // left it; the log line shows the same text.
    if (result == Outcome::kDone) StripHighBit(settings, sender);
    gateway.log(0, "rmail: ACCESS ERROR: %s - %s", LogText(recipient).c_str(),
                LogText(sender).c_str());
  } else {
    result = delivery.Convert(fido);
  }
  if (result != Outcome::kDone) return result;

  RecordMailStat(gateway, host, user, 0, size);
  return Outcome::kDone;
}

Outcome DeliverMail(Gateway& gateway, const MailRequest& request, const std::string& mailPath) {
  return RouteMail(gateway, request, ReadMailFile(mailPath));
}

}  // namespace kelpie
