#include "uucp_input/message_id_history.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet: nothing is loaded, and nothing is saved, so an existing
// msgids.dat stays untouched; no article is a dupe.
HistoryRecord MakeHistoryRecord(std::int64_t, std::string_view) { return {}; }
std::string EncodeHistoryRecord(const HistoryRecord&) { return std::string(kHistoryRecordSize, '\0'); }
HistoryRecord DecodeHistoryRecord(const unsigned char*) { return {}; }
int LoadMessageIdHistory(Gateway&) { return 1; }
int SaveMessageIdHistory(Gateway&) { return 1; }
bool IsMessageIdSeen(const Gateway&, std::int64_t, std::string_view) { return false; }
void RecordMessageId(Gateway&, std::int64_t, std::string_view) {}
int CheckMessageId(Gateway&, std::int64_t, std::string_view) { return 1; }

}  // namespace kelpie
