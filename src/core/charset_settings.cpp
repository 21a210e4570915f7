/*
 * Picks a character set by asking the node or area table first and the gateway-wide setting after
 * it. Setting names are looked up again on each call, and a name that finds nothing gives a
 * built-in default, not an error.
 */
#include "core/charset_settings.h"

#include "core/charset_tables.h"
#include "core/gateway.h"
#include "core/settings.h"

namespace kelpie {

Charset FidoCharsetOf(const Gateway& gateway) {
  return FidoCharsetByName(gateway.settings.FidoCharset).value_or(Cp437Charset());
}

Charset RfcCharsetOf(const Gateway& gateway) {
  return MimeCharsetByName(gateway.settings.RfcCharset).value_or(Charset{"ISO-8859-1", "LATIN-1"});
}

Charset NodeCharsetOf(const Gateway& gateway, const FidoAddress& address) {
  const Charset* found = FindNodeCharset(gateway.tables.charsets, address);
  return found ? *found : FidoCharsetOf(gateway);
}

Charset AreaCharsetOf(const Gateway& gateway, std::string_view newsgroup,
                      std::string_view areaTag) {
  const Charset* found = FindAreaCharset(gateway.tables.charsets, newsgroup, areaTag);
  return found ? *found : FidoCharsetOf(gateway);
}

}  // namespace kelpie
