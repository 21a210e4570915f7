// threads.dat as a crash or another program may leave it: read as far as
// its records are sound, and what was read is written back and read again
// the same.
#include <cstdlib>
#include <string>

#include "core/thread_map.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  ThreadMap map;
  std::size_t read = DecodeThreadMap(fuzz::AsText(data, size), map);
  if (read > size) std::abort();
  std::string again = EncodeThreadMap(map, 0);
  ThreadMap copy;
  if (DecodeThreadMap(again, copy) != again.size()) std::abort();
  if (copy.entries().size() > map.entries().size()) std::abort();
  for (const ThreadEntry& entry : map.entries())
    if (entry.date > -kThreadExpirySeconds && copy.FindByMsgid(entry.msgid) == nullptr)
      std::abort();
  return 0;
}
