// Which character set a FidoNet message is in, or is to be written in:
//
//   FidoCharset <identifier>              the FidoNet set (default CP437)
//   RfcCharset <name>                     undeclared 8-bit Internet text that
//                                         is no valid UTF-8 (default ISO-8859-1)
//   AreaCharset <pattern> <identifier>    per newsgroup or area tag
//   NodeCharset <address pattern> <id>    per FidoNet address (2:240/*.*)
//
// The FidoNet identifiers are those of FTS-5003 (core/charset.h). An
// AreaCharset pattern is shell-style ("*", "?", "[...]"), matched without
// regard to case against the newsgroup and against the area tag; the first
// line that matches wins, as does the first NodeCharset line whose pattern
// matches the address.
#pragma once

#include <string_view>

#include "core/charset.h"
#include "core/fido_address.h"

namespace kelpie {

struct Gateway;

/// The FidoNet set of the gateway (FidoCharset).
Charset FidoCharsetOf(const Gateway& gateway);
/// The set of undeclared 8-bit Internet text that is no UTF-8 (RfcCharset).
Charset RfcCharsetOf(const Gateway& gateway);
/// The set of netmail to or from `address`: its NodeCharset, else
/// FidoCharset.
Charset NodeCharsetOf(const Gateway& gateway, const FidoAddress& address);
/// The set of echomail of a newsgroup or area: its AreaCharset, else
/// FidoCharset. Either name may be empty.
Charset AreaCharsetOf(const Gateway& gateway, std::string_view newsgroup, std::string_view areaTag);

}  // namespace kelpie
