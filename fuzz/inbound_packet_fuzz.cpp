// An inbound packet split into stored messages in Tempdir: whatever it
// holds, the split ends with a result, and a split packet leaves only
// whole stored messages.
#include <cstdlib>

#include "core/fido_formats.h"
#include "fidonet_input/packet_unpack.h"
#include "fuzz_support.h"
#include "platform/dir_list.h"
#include "platform/regular_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  const kelpie::fuzz::Site& site = kelpie::fuzz::FuzzSite();
  const std::string packetPath = site.spool + "/0000fuzz.pkt";
  {
    std::FILE* file = std::fopen(packetPath.c_str(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
      std::abort();
  }
  kelpie::Outcome outcome = kelpie::SplitPacket(gateway, packetPath);
  if (outcome == kelpie::Outcome::kDone) {
    for (const kelpie::DirEntry& entry : kelpie::ListDirectory(gateway.settings.Tempdir, "*.msg")) {
      kelpie::WholeFile read = kelpie::ReadWholeFile(gateway.settings.Tempdir + "/" + entry.name);
      if (!read.read() || !kelpie::DecodeStoredMessageHeader(read.bytes)) std::abort();
    }
  }
  kelpie::fuzz::ClearSite();
  return 0;
}
