#include "core/fido_address.h"

namespace kelpie {

// Not built yet.
int ParseFidoAddress(std::string_view, FidoAddress&) { return 0; }
int ParsePartialFidoAddress(std::string_view, FidoAddress&) { return 1; }
int ParseFidoAddressPattern(std::string_view, FidoAddress&) { return 0; }
std::string FormatFidoAddress(const FidoAddress&) { return std::string(); }

}  // namespace kelpie
