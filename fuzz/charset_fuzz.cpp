// Bytes of any character set to UTF-8 and back: the first byte picks the
// set. The UTF-8 is always well formed, and what the set can carry comes back.
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "core/charset.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  if (size == 0) return 0;
  const char* const names[] = {"CP437",  "CP850",   "CP852",   "CP866",   "CP1250",  "CP1251",
                               "CP1252", "LATIN-1", "LATIN-2", "LATIN-5", "LATIN-9", "UTF-8"};
  Charset charset = *FidoCharsetByName(names[data[0] % std::size(names)]);
  const std::string_view text = fuzz::AsText(data + 1, size - 1);
  Converted utf8 = ConvertToUtf8(text, charset);
  if (!IsValidUtf8(utf8.text)) std::abort();
  Converted back = ConvertFromUtf8(utf8.text, charset);
  if (utf8.replaced == 0 && back.replaced == 0 && back.text != text) std::abort();
  if (!IsValidUtf8(CutUtf8(utf8.text, size / 2))) std::abort();
  return 0;
}
