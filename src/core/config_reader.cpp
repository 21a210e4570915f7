#include "core/config_reader.h"

#include "core/gateway.h"

namespace kelpie {

// Not built yet.
int ReadConfiguration(Gateway&, const std::string&) { return 1; }
std::size_t NextToken(std::string_view, std::size_t position, std::string& token) {
  token.clear();
  return position;
}

}  // namespace kelpie
