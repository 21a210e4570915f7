// A stored echomail split out of an inbound packet, turned into a news
// article: whatever the message holds, the conversion ends with a result
// and leaves a whole article or none.
#include <cstdlib>

#include "core/state_files.h"
#include "fidonet_input/echomail_to_news.h"
#include "fuzz_support.h"
#include "platform/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  (void)kelpie::ReadAreaMap(gateway);
  const std::string messagePath = gateway.settings.Tempdir + "/echo0001.msg";
  const std::string articlePath = gateway.settings.Tempdir + "/news0001.rfc";
  {
    std::FILE* file = std::fopen(messagePath.c_str(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
      std::abort();
  }
  if (!kelpie::ConvertEchomail(gateway, messagePath, articlePath).written &&
      kelpie::FileExists(articlePath))
    std::abort();  // a failed conversion leaves no article
  kelpie::fuzz::ClearSite();
  return 0;
}
