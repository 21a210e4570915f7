// A neighbour's command file (C.<system>), which the UUCP transport and the
// gateway share: whatever it holds, the gateway reads the outgoing names
// it lists, also when it grows between two reads.
#include <cstdlib>

#include "core/spool_names.h"
#include "fuzz_support.h"
#include "uucp_input/own_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  const std::string path = kelpie::CommandFilePath(gateway, "uunet");
  std::size_t half = size / 2;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || (half && std::fwrite(data, 1, half, file) != half) || std::fflush(file) != 0)
    std::abort();
  kelpie::OwnOutgoingFiles own(gateway, "uunet");
  own.Refresh();
  // The file grows by the rest, as when the gateway queues more mail.
  if (size > half && std::fwrite(data + half, 1, size - half, file) != size - half) std::abort();
  if (std::fclose(file) != 0) std::abort();
  own.Refresh();
  (void)own.Names("D.uunet0001");
  (void)own.Names("D.kelpie0001");
  kelpie::fuzz::ClearSite();
  return 0;
}
