#include "rfc_input/news_to_echomail.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet: nothing is gated.
int ConvertArticleToEchomail(Gateway&, std::string_view, std::string_view) { return 1; }

}  // namespace kelpie
