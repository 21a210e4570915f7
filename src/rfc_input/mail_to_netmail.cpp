#include "rfc_input/mail_to_netmail.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int ConvertMailToNetmail(Gateway&, const std::string&, const FidoAddress&, const std::string&, AccessFlags) { return 1; }

}  // namespace kelpie
