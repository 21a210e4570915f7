#include "core/address_translation.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
AccessFlags FidoToRfcAddress(const Gateway&, std::string_view, const FidoAddress&, RfcAddressParts&) { return 0; }
int FidoNameToLocalPart(std::string_view, std::string&) { return 1; }
int LocalPartToFidoName(std::string_view, std::string&) { return 1; }

}  // namespace kelpie
