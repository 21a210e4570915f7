#include "uucp_output/news_batch.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet: no article is queued, and there is never a batch to pack.
int QueueArticle(Gateway&, std::string_view, const std::string&) { return 1; }
int PackNewsBatch(Gateway&, const std::string&) { return 0; }
void RepairNewsBatch(Gateway&, const std::string&) {}

}  // namespace kelpie
