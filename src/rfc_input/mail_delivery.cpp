#include "rfc_input/mail_delivery.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int DeliverMail(Gateway&, int&, std::string&, const std::string&, const std::string&, const std::string&) { return 1; }

}  // namespace kelpie
