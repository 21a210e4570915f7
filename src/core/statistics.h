// The run's counters and the statistics records of mailstat.stt and
// newsstat.stt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelpie {

/// Eight counters, each incremented once per message at the start of the
/// operation that handles it.
struct Statistics {
  std::int32_t mailsQueued = 0;     // QueueMail
  std::int32_t mailsDelivered = 0;  // DeliverMail
  std::int32_t articlesQueued = 0;  // QueueArticle
  std::int32_t articlesRouted = 0;  // RouteArticle
  std::int32_t netmailGated = 0;    // ConvertNetmail
  std::int32_t mailGated = 0;       // ConvertMailToNetmail
  std::int32_t echomailGated = 0;   // ConvertEchomail
  std::int32_t newsGated = 0;       // ConvertArticleToEchomail
};

struct MailStatRecord {
  std::string firstName;   // 15
  std::string secondName;  // 31
  std::int32_t firstCount = 0;
  std::int32_t secondCount = 0;
};

struct GroupTrafficRecord {
  std::string newsgroup;  // 47
  std::int32_t bytesToUucp = 0;
  std::int32_t bytesToFido = 0;
};

struct StatisticsRecords {
  std::vector<MailStatRecord> mail;
  std::vector<GroupTrafficRecord> groups;
};

}  // namespace kelpie
