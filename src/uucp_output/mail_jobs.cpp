#include "uucp_output/mail_jobs.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int QueueMail(Gateway&, const std::string&, const std::string&, const std::string&, const std::string&) { return 1; }
void FindMailRoute(const Gateway&, const std::string&, std::string&) {}
int AppendCommandFile(Gateway&, const std::string&, const std::string&, const std::string&) { return 0; }

}  // namespace kelpie
