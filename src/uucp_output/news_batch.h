// Outgoing news batches.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// Packs the news batch collected for a neighbour into a job.
void PackNewsBatch(Gateway& gateway, const std::string& systemName);

}  // namespace kelpie
