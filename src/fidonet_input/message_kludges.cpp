#include "fidonet_input/message_kludges.h"

#include "core/gateway.h"
#include "core/text.h"

namespace kelpie {

void BlankControlBytes(std::string& text) {
  for (char& c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = ' ';
  }
}

void ReadHeadKludge(Gateway& gateway, std::string_view line, FidoAddress& sender,
                    std::string& messageId) {
  std::string_view kludge = line.substr(1);
  if (StartsWithNoCase(kludge, "MSGID:")) {
    // The identifier is the text after the first blank from the ninth byte
    // on; the address right after "MSGID:" replaces the sender's.
    std::size_t blank = line.size() > 8 ? line.find(' ', 8) : std::string_view::npos;
    if (blank != std::string_view::npos) {
      messageId = CutToCapacity(line.substr(blank + 1), kMessageIdCapacity);
      BlankControlBytes(messageId);
    }
    FidoAddress address = sender;
    if (ParseFidoAddress(line.substr(7), address)) {
      sender = address;
      gateway.log(1, "fido: MSGID:  %d:%d/%d.%d", sender.zone, sender.net, sender.node,
                  sender.point);
    }
  } else if (StartsWithNoCase(kludge, "FMPT")) {
    long long point = line.size() > 6 ? ParseDecimal(line.substr(6)) : 0;
    sender.point = static_cast<std::int16_t>(point);
  } else if (StartsWithNoCase(kludge, "PID:")) {
    std::string text(kludge);
    BlankControlBytes(text);
    gateway.log(2, "fido: %s", text.c_str());
  }
}

}  // namespace kelpie
