// One netmail as the conversion to RFC mail takes it: the header fields of
// a stored message and the message text. It is filled from a stored-message
// file of the netmail directory, or from a packed message of an inbound
// packet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/fido_formats.h"
#include "platform/descriptor.h"

namespace kelpie {

struct Gateway;

struct NetmailMessage {
  StoredMessageHeader header;
  /// The message text: lines ended by CR, kludge lines beginning with 0x01.
  /// It ends at its NUL or, without one, at the end of the text; what
  /// follows a NUL is never read.
  std::string text;
  /// Where it was read from, for log lines: the stored message's path, or
  /// the packet's.
  std::string path;
};

/// A netmail from the bytes of a stored-message file: the 190-byte header
/// and everything after it as the text. None when the header is not whole.
std::optional<NetmailMessage> DecodeStoredNetmail(std::string_view bytes);

/// Reads the stored message at `path`. It is opened for writing too: a
/// message that cannot be changed could never be marked sent, and would be
/// gated again on every run; so is a symbolic link, which is not opened. None, logged at level 0,
/// when it cannot be opened or read ("fido: failed open %s") or is shorter than its header
/// ("fido: short header in %s"). With `kept`, the descriptor the message was
/// read through (open for writing) is kept open there.
std::optional<NetmailMessage> ReadStoredNetmail(Gateway& gateway, const std::string& path,
                                                Descriptor* kept = nullptr);

/// A netmail from a packed message: its header by StoredHeaderOf, its text
/// as it stands (the caller sets `path`).
NetmailMessage NetmailFromPackedMessage(const PackedMessage& message);

}  // namespace kelpie
