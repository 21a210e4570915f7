// A MIME mail as a neighbour hands it over: its structure walked, every
// part's transfer encoding undone, HTML read as text, the header's encoded
// words decoded. Nothing grows past its bounds.
#include <cstdlib>
#include <string_view>

#include "core/charset.h"
#include "core/encoded_words.h"
#include "core/html_text.h"
#include "core/mime_header.h"
#include "core/mime_structure.h"
#include "core/transfer_encoding.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelpie;
  const std::string_view mail = fuzz::AsText(data, size);
  std::size_t end = mail.find("\n\n");
  std::string_view header = end == std::string_view::npos ? mail : mail.substr(0, end + 1);
  std::string_view body = end == std::string_view::npos ? std::string_view() : mail.substr(end + 2);
  MimeWalk walk = WalkMime(header, body);
  if (walk.leaves.size() > kMimeLeafLimit) std::abort();
  for (const MimeLeaf& leaf : walk.leaves) {
    if (!leaf.body.empty() && (leaf.body.data() < mail.data() ||
                               leaf.body.data() + leaf.body.size() > mail.data() + size))
      std::abort();  // a leaf is a view into the mail
    if (DecodeQuotedPrintable(leaf.body).bytes.size() > leaf.body.size()) std::abort();
    if (DecodeBase64(leaf.body).bytes.size() > leaf.body.size()) std::abort();
    if (std::optional<Charset> charset = MimeCharsetByName(leaf.contentType.charset)) {
      Converted text = ConvertToUtf8(leaf.body, *charset);
      if (!IsValidUtf8(text.text)) std::abort();
      (void)HtmlToText(text.text);
    }
  }
  Charset latin1{"ISO-8859-1", "LATIN-1"};
  for (const char* name : {"Subject", "From", "To"}) {
    if (std::optional<std::string> value = FindHeaderField(header, name)) {
      DecodedHeaderText decoded = DecodeEncodedWords(*value, latin1);
      if (!IsValidUtf8(decoded.text)) std::abort();
    }
  }
  (void)ParseContentDisposition(header);
  return 0;
}
