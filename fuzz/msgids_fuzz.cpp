// msgids.dat, the Message-ID history: whatever it holds, it loads, answers
// and saves, and a saved history loads back to the records it kept.
#include <cstdlib>

#include "core/gateway.h"
#include "fuzz_support.h"
#include "news/message_id_history.h"
#include "platform/regular_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::fuzz::SilenceStandardOutput();
  std::string path = kelpie::fuzz::WriteScratchFile("msgids.dat", data, size);
  kelpie::Gateway gateway;
  kelpie::fuzz::QuietGateway(gateway);
  gateway.settings.HomeDir = kelpie::fuzz::ScratchDirectory();
  gateway.settings.UseRfcDupeCheck = 1;
  if (!kelpie::LoadMessageIdHistory(gateway)) std::abort();
  (void)kelpie::CheckMessageId(gateway, 1700000000, "a@b");
  (void)kelpie::IsMessageIdSeen(gateway, 0, "");
  if (!kelpie::SaveMessageIdHistory(gateway)) std::abort();

  kelpie::WholeFile saved = kelpie::ReadWholeFile(path);
  if (!saved.read() || saved.bytes.size() % kelpie::kHistoryRecordSize != 0) std::abort();
  kelpie::Gateway again;
  kelpie::fuzz::QuietGateway(again);
  again.settings.HomeDir = gateway.settings.HomeDir;
  again.settings.UseRfcDupeCheck = 1;
  if (!kelpie::LoadMessageIdHistory(again)) std::abort();
  return 0;
}
