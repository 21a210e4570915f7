// Translation between FidoNet users/addresses and RFC 822 addresses.
#pragma once

#include <string>
#include <string_view>

#include "core/access_flags.h"
#include "core/fido_address.h"

namespace kelpie {

struct Gateway;

/// The RFC side of a FidoNet user.
struct RfcAddressParts {
  std::string localPart;   // 39
  std::string rfcAddress;  // 79
  std::string host;        // 31
  std::string mailDomain;  // 63
};

/// Gives the local part, RFC address, host and mail domain of a FidoNet
/// user at `address`, and returns the access flags that apply.
AccessFlags FidoToRfcAddress(const Gateway& gateway, std::string_view fidoName,
                             const FidoAddress& address, RfcAddressParts& out);
/// "Joe Smith" -> "joe.smith": lower case, blanks become dots, and every
/// byte an address part or a Path element may not hold (anything but
/// letters, digits and . - _ + =) becomes "_", so "Control: cancel <x@y>"
/// is "control_.cancel._x_y_".
std::string FidoNameToLocalPart(std::string_view fidoName);
/// "joe.smith" / "JOE_SMITH" -> "Joe Smith".
std::string LocalPartToFidoName(std::string_view localPart);

}  // namespace kelpie
