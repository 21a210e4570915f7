// A stored message (*.MSG) from the netmail directory: its 190-byte header
// and its text, line by line.
#include "fidonet_input/message_text.h"
#include "fidonet_input/stored_message.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* stream = kelpie::fuzz::OpenMemoryStream(data, size);
  if (!stream) return 0;
  if (kelpie::ReadStoredMessageHeader(stream)) {
    kelpie::LineReader text(stream);
    std::string line;
    for (int lines = 0; lines < 100000 && kelpie::ReadBodyLine(text, false, line); ++lines) {
    }
  }
  std::fclose(stream);
  return 0;
}
