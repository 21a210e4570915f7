#include "uucp_output/news_batch.h"

#include "core/gateway.h"

namespace kelpie {

// News batching is not built yet: there is never a collected batch to pack.
void PackNewsBatch(Gateway&, const std::string&) {}

}  // namespace kelpie
