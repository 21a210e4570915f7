// Names in the UUCP spool and in Tempdir.
//
// Every spool path of both naming schemes is built here, so the writers of
// outgoing jobs and the reader of incoming jobs never format a spool name
// themselves.
#pragma once

#include <string>
#include <string_view>

namespace kelpie {

struct Gateway;

/// A name that does not exist yet: "%s/%s%04.4x.%s" with the directory, the
/// prefix, the next sequence number and the extension. Every call advances
/// the sequence at least once; names are tested, not reserved.
std::string MakeUniqueFileName(Gateway& gateway, const std::string& directory, std::string_view prefix,
                               std::string_view extension);

/// "CMD", "DAT", "XQT" for "C", "D", "X" (case-sensitive), else "???".
std::string SpoolTypeExtension(char letter);

}  // namespace kelpie
