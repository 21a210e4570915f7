/*
 * Turns the kludge lines of a message head into addresses and an identifier, one line per call.
 * Results build up in the caller's variables in text order, so a later kludge overrides what an
 * earlier one set. The identifier stays raw until MessageIdText encodes it for the Message-ID
 * header.
 */
#include "fidonet_input/message_kludges.h"

#include "core/gateway.h"
#include "core/text.h"

namespace kelpie {

void BlankControlBytes(std::string& text) {
  for (char& c : text) {
    // Where char is signed, bytes from 128 up would compare below 32 and be blanked without this
    // cast.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = ' ';
  }
}

std::string MessageIdText(std::string_view identifier) {
  static constexpr std::string_view kKept = "!#$%&'*+-/?^_`{|}~.";
  std::string text;
  text.reserve(identifier.size());
  for (char c : identifier) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                (byte >= '0' && byte <= '9') || kKept.find(c) != std::string_view::npos;
    // "=" is itself not kept, so escapes stay unambiguous: "a=b c" gives "a=3Db=20c".
    if (kept)
      text.push_back(c);
    else
      text += Format("=%02X", byte);
  }
  return text;
}

void ReadHeadKludge(Gateway& gateway, std::string_view line, FidoAddress& sender,
                    FidoAddress& origin, std::string& messageId) {
  std::string_view kludge = line.substr(1);
  if (StartsWithNoCase(kludge, "MSGID:")) {
    // The identifier is the text after the first blank from the ninth byte
    // on; the address right after "MSGID:" replaces the sender's.
    std::size_t blank = line.size() > 8 ? line.find(' ', 8) : std::string_view::npos;
    if (blank != std::string_view::npos)
      messageId = CutToCapacity(line.substr(blank + 1), kMessageIdCapacity);
    // Parsed into a copy, so a failed parse leaves the sender as it was.
    FidoAddress address = sender;
    if (ParseFidoAddress(line.substr(7), address)) {
      sender = address;
      gateway.log(1, "fido: MSGID:  %d:%d/%d.%d", sender.zone, sender.net, sender.node,
                  sender.point);
    }
  } else if (StartsWithNoCase(kludge, "INTL ")) {
    // "INTL <destination> <origin>": the zone of the origin is the zone
    // the message came from.
    std::size_t blank = kludge.find(' ', SkipSpaces(kludge, 5));
    // Only the zone is taken over; net, node and point of the origin stay.
    FidoAddress address = origin;
    if (blank != std::string_view::npos &&
        ParseFidoAddress(kludge.substr(SkipSpaces(kludge, blank)), address))
      origin.zone = address.zone;
  } else if (StartsWithNoCase(kludge, "FMPT")) {
    // The digits start at index 6, after 0x01, "FMPT" and one separator; without them the point
    // becomes 0.
    long long point = line.size() > 6 ? ParseDecimal(line.substr(6)) : 0;
    sender.point = static_cast<std::int16_t>(point);
    origin.point = sender.point;
  } else if (StartsWithNoCase(kludge, "PID:")) {
    std::string text(kludge);
    BlankControlBytes(text);
    gateway.log(2, "fido: %s", text.c_str());
  }
}

}  // namespace kelpie
