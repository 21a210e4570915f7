// A news file from a UUCP neighbour (one article, a plain rnews batch, or
// the head of a compressed one), routed to the neighbours and the echo
// areas: whatever it holds, unpacking ends with a result, every echomail
// packet it wrote is whole, and every collecting batch holds whole entries.
#include <cstdlib>

#include "core/fido_formats.h"
#include "core/state_files.h"
#include "fuzz_support.h"
#include "news/message_id_history.h"
#include "news/news_unpack.h"
#include "platform/dir_list.h"
#include "platform/regular_file.h"

namespace {

void CheckPackets(const std::string& directory) {
  for (const kelpie::DirEntry& entry : kelpie::ListDirectory(directory, "*.pkt")) {
    kelpie::WholeFile read = kelpie::ReadWholeFile(directory + "/" + entry.name);
    if (!read.read() || !kelpie::DecodePacketHeader(read.bytes)) std::abort();
    const std::string& bytes = read.bytes;
    if (bytes.size() < kelpie::kPacketHeaderSize + 2 ||
        bytes.compare(bytes.size() - 2, 2, kelpie::kPacketTerminator) != 0)
      std::abort();
  }
}

// A collecting batch is a sequence of "#! rnews N" heads, each followed by
// exactly N bytes.
void CheckBatch(const std::string& path) {
  kelpie::WholeFile read = kelpie::ReadWholeFile(path);
  if (!read.read()) return;
  const std::string& bytes = read.bytes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    static constexpr std::string_view kHead = "#! rnews ";
    if (bytes.compare(at, kHead.size(), kHead) != 0) std::abort();
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) std::abort();
    std::size_t count = std::strtoull(bytes.c_str() + at + kHead.size(), nullptr, 10);
    at = end + 1;
    if (count > bytes.size() - at) std::abort();
    at += count;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  if (!kelpie::ReadAreaMap(gateway)) std::abort();
  (void)kelpie::LoadMessageIdHistory(gateway);
  const kelpie::fuzz::Site& site = kelpie::fuzz::FuzzSite();
  std::string path = site.spool + "/uunet/D.uunetN0001";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
      std::abort();
  }
  (void)kelpie::UnpackNews(gateway, path, nullptr, kelpie::NewsFileDisposal::kKeep);
  CheckPackets(gateway.settings.InNews);
  CheckBatch(site.spool + "/uunet/NewsOut");
  kelpie::fuzz::ClearSite();
  return 0;
}
