/*
 * Turns a FidoNet name and address into an RFC 822 address, and a local part back into a name. A
 * user found in the tables supplies the local part and access flags; for others the host comes
 * from a node entry or is spelled out from the address numbers, and the local part is made from
 * the name. The parts are then joined with Domain as UseFullAddr and UsePercentHack ask. The way
 * back uses no tables, so it can't restore characters that were replaced.
 */
#include "core/address_translation.h"

#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/text.h"

namespace kelpie {
namespace {

// Capacities of the outputs of FidoToRfcAddress.
constexpr std::size_t kLocalPart = 39;
constexpr std::size_t kRfcAddress = 79;
constexpr std::size_t kHost = 31;
constexpr std::size_t kMailDomain = 63;

// The host name and flags of an address that no FidoUser entry names.
AccessFlags NodeHost(const ConfigTables& tables, const FidoAddress& address, std::string& host) {
  if (const FidoNodeEntry* exact = FindFidoNodeByAddress(tables, address, host))
    return exact->flags;
  if (address.point != 0) {
    // A point without an entry of its own falls back on its node, the same address with point 0.
    FidoAddress node = address;
    node.point = 0;
    std::string nodeName;
    if (const FidoNodeEntry* entry = FindFidoNodeByAddress(tables, node, nodeName)) {
      // With flag M, point 3 of a node named bbs becomes p3.bbs; without it the point shares the
      // plain name bbs.
      host = HasFlagLetter('M', entry->flags) ? Format("p%d.%s", address.point, nodeName.c_str())
                                              : nodeName;
      return entry->flags;
    }
    // Point 2:240/5.3 gets p3.f5.n240.z2 here, but its flags are looked up for the node 2:240/5.
    host = Format("p%d.f%d.n%d.z%d", address.point, address.node, address.net, address.zone);
    return GetAccessFlags(tables, node);
  }
  host = "f" + std::to_string(address.node) + ".n" + std::to_string(address.net) + ".z" +
         std::to_string(address.zone);
  return GetAccessFlags(tables, address);
}

}  // namespace

AccessFlags FidoToRfcAddress(const Gateway& gateway, std::string_view fidoName,
                             const FidoAddress& address, RfcAddressParts& out) {
  const Settings& settings = gateway.settings;
  AccessFlags flags = 0;
  std::string localPart;
  std::string host;
  if (const FidoUserEntry* user =
          FindFidoUserByFidoName(gateway.tables, fidoName, address, localPart)) {
    flags = user->flags;
    // Otherwise host stays empty, which puts the user directly under Domain.
    if (settings.UseFullAddr) host = settings.Nodename;
  } else {
    flags = NodeHost(gateway.tables, address, host);
    localPart = FidoNameToLocalPart(fidoName);
  }
  // Cut before joining, so the addresses below carry the same shortened parts that the caller
  // receives.
  out.localPart = CutToCapacity(localPart, kLocalPart);
  out.host = CutToCapacity(host, kHost);

  std::string rfcAddress;
  std::string mailDomain;
  // Each text as printf's "%s" writes it: up to a NUL.
  if (!out.host.empty()) {
    mailDomain = std::string(CutAtNul(out.host)).append(".").append(CutAtNul(settings.Domain));
    rfcAddress = std::string(CutAtNul(out.localPart)).append("@").append(mailDomain);
  } else {
    rfcAddress = Format("%s@%s", out.localPart.c_str(), settings.Domain.c_str());
    mailDomain = settings.Domain;
  }
  if (settings.UsePercentHack) {
    // User joe at f5.n240.z2 becomes joe%f5.n240.z2@ plus Domain; out.host still names the node.
    if (out.host.empty() || out.host == settings.Nodename)
      rfcAddress = Format("%s@%s", out.localPart.c_str(), settings.Domain.c_str());
    else
      rfcAddress =
          Format("%s%%%s@%s", out.localPart.c_str(), out.host.c_str(), settings.Domain.c_str());
    mailDomain = settings.Domain;
  }
  out.rfcAddress = CutToCapacity(rfcAddress, kRfcAddress);
  out.mailDomain = CutToCapacity(mailDomain, kMailDomain);
  return flags;
}

std::string FidoNameToLocalPart(std::string_view fidoName) {
  std::string out = ToLowerAscii(fidoName);
  for (char& c : out) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == '_' || c == '+' || c == '=';
    if (c == ' ')
      c = '.';
    else if (!kept)
      c = '_';
  }
  return out;
}

std::string LocalPartToFidoName(std::string_view localPart) {
  std::string out = ToLowerAscii(localPart);
  if (!out.empty()) out[0] = ToUpperAscii(out[0]);
  // Dots go first, then underscores: joe.smith_jr becomes Joe Smith Jr. An underscore that
  // replaced another character turns into a blank too, so o_neil gives O Neil.
  for (char separator : {'.', '_'}) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] != separator) continue;
      out[i] = ' ';
      if (i + 1 < out.size()) out[i + 1] = ToUpperAscii(out[i + 1]);
    }
  }
  return out;
}

}  // namespace kelpie
