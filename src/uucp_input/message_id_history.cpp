#include "uucp_input/message_id_history.h"

#include "core/gateway.h"

namespace kelpie {

// The history is kept by the news road, which is not built yet: nothing is
// loaded, and nothing is saved, so an existing msgids.dat stays untouched.
void LoadMessageIdHistory(Gateway&) {}
void SaveMessageIdHistory(Gateway&) {}

}  // namespace kelpie
