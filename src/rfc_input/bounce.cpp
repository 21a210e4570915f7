#include "rfc_input/bounce.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int WriteBounce(Gateway&, int, const std::string&, const std::string&) { return 1; }

}  // namespace kelpie
