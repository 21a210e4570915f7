/*
 * Both parsers consume nothing and return 0 with the header untouched; an address is the whole
 * text, a personal name empty.
 */
#include "rfc_input/rfc_header.h"

namespace kelpie {

// Not built yet.
int ParseMailHeader(std::FILE*, MailHeader&, std::int32_t& size) { size = 0; return 0; }
std::size_t ParseNewsHeader(std::string_view, NewsHeader&) { return 0; }
void ExtractAddress(std::string_view text, std::string& out) { out = std::string(text); }
void ExtractPersonalName(std::string_view, std::string& out) { out.clear(); }

}  // namespace kelpie
