// Delivery reports for mail that cannot be delivered.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// Replaces the message file by a bounce with the reason code, addressed to
/// `toAddress`. 0 when the bounce replaced the file, 1 when the message file
/// or the bounce file cannot be opened (the message file then stays).
int WriteBounce(Gateway& gateway, int reason, const std::string& toAddress, const std::string& messagePath);

}  // namespace kelpie
