/*
 * Checks how FidoNet names and addresses become RFC mail addresses, and how names and local parts
 * turn into each other. Configure feeds a gateway a small common kelpie.cfg, with a test's own
 * lines added at the end, and FidoToRfcAddress then works from the tables read. The table test
 * uses a fresh gateway for each case, so settings do not leak from one to the next. It compares
 * the four output texts and the returned access flags.
 */
#include <gtest/gtest.h>

#include "core/address_translation.h"
#include "core/config_reader.h"
#include "core/gateway.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

// The casts are needed because narrowing an int is an error inside a braced initializer. Arguments
// must fit 16 bits, from -32768 to 32767.
FidoAddress A(int zone, int net, int node, int point) {
  return FidoAddress{static_cast<std::int16_t>(zone), static_cast<std::int16_t>(net),
                     static_cast<std::int16_t>(node), static_cast<std::int16_t>(point)};
}

// ToNode stands before the user and node lines because short addresses are completed from it: 5
// becomes 2:240/5.0 for joe. The extra lines come last, so a second Domain line among them
// replaces the first.
void Configure(Gateway& gateway, const std::string& extra) {
  test::QuietGateway(gateway);
  test::TempDir dir;
  test::WriteFile(dir / "kelpie.cfg",
                  "Domain fido.example.org\nNodename kelpie\nToNode 2:240/1\n"
                  "FidoUser joe Joe_Smith +A 5\n"
                  "FidoNode bbs +M 7\nFidoNode hub 8\n"
                  "FidoAccess 2:240/*.* +A\n" +
                      extra);
  // A failed ASSERT leaves this helper but not the calling test, which then goes on with whatever
  // was read.
  ASSERT_TRUE(ReadConfiguration(gateway, dir / "kelpie.cfg"));
}

TEST(AddressTranslation, HostNameForms) {
  struct Case {
    const char* settings;  // extra configuration lines
    const char* fidoName;
    FidoAddress address;
    const char* localPart;
    // Empty when the user is known and UseFullAddr is off, since the address then carries the bare
    // domain.
    const char* host;
    const char* rfcAddress;
    // The part of rfcAddress after the '@'. With UsePercentHack the host moves in front of the
    // '@', so this is the bare domain while host still reads f6.n240.z2.
    const char* mailDomain;
    const char* flags;
  } cases[] = {
      {"", "Joe Smith", A(2, 240, 5, 0), "joe", "", "joe@fido.example.org", "fido.example.org",
       "A"},
      {"UseFullAddr\n", "JOE SMITH", A(2, 240, 5, 0), "joe", "kelpie",
       "joe@kelpie.fido.example.org", "kelpie.fido.example.org", "A"},
      // Another address is not that user.
      {"", "Joe Smith", A(2, 240, 6, 0), "joe.smith", "f6.n240.z2",
       "joe.smith@f6.n240.z2.fido.example.org", "f6.n240.z2.fido.example.org", "A"},
      {"", "Joe Smith", A(2, 240, 5, 3), "joe.smith", "p3.f5.n240.z2",
       "joe.smith@p3.f5.n240.z2.fido.example.org", "p3.f5.n240.z2.fido.example.org", "A"},
      {"", "Sysop", A(2, 240, 7, 0), "sysop", "bbs", "sysop@bbs.fido.example.org",
       "bbs.fido.example.org", "M"},
      {"", "Pat Point", A(2, 240, 7, 3), "pat.point", "p3.bbs", "pat.point@p3.bbs.fido.example.org",
       "p3.bbs.fido.example.org", "M"},
      // Without M the point number is dropped.
      {"", "Pat Point", A(2, 240, 8, 3), "pat.point", "hub", "pat.point@hub.fido.example.org",
       "hub.fido.example.org", ""},
      // Unknown net: refused.
      {"", "Far Away", A(3, 50, 2, 0), "far.away", "f2.n50.z3",
       "far.away@f2.n50.z3.fido.example.org", "f2.n50.z3.fido.example.org", "T"},
      {"UsePercentHack\n", "Joe Smith", A(2, 240, 6, 0), "joe.smith", "f6.n240.z2",
       "joe.smith%f6.n240.z2@fido.example.org", "fido.example.org", "A"},
      {"UsePercentHack\nUseFullAddr\n", "Joe Smith", A(2, 240, 5, 0), "joe", "kelpie",
       "joe@fido.example.org", "fido.example.org", "A"},
  };
  for (const Case& c : cases) {
    Gateway gateway;
    Configure(gateway, c.settings);
    RfcAddressParts out;
    FidoAddress address = c.address;
    AccessFlags flags = FidoToRfcAddress(gateway, c.fidoName, address, out);
    AccessFlags expected = 0;
    // Turns the letters into the bit mask the call returns. An empty text leaves 0, as for hub,
    // whose FidoNode line sets no flags.
    for (const char* p = c.flags; *p; ++p) SetFlagLetter(*p, expected);
    std::string label =
        std::string(c.fidoName) + " at " + FormatFidoAddress(c.address) + " " + c.settings;
    EXPECT_EQ(out.localPart, c.localPart) << label;
    EXPECT_EQ(out.host, c.host) << label;
    EXPECT_EQ(out.rfcAddress, c.rfcAddress) << label;
    EXPECT_EQ(out.mailDomain, c.mailDomain) << label;
    EXPECT_EQ(flags, expected) << label;
    EXPECT_EQ(address, c.address) << label;
  }
}

TEST(AddressTranslation, OutputsKeepTheirCapacities) {
  Gateway gateway;
  Configure(gateway, "Domain " + std::string(31, 'd') + "\n");
  RfcAddressParts out;
  // The lowest 16-bit value has the longest decimal form, six characters, so this address gives
  // the longest host name possible.
  FidoToRfcAddress(gateway, std::string(60, 'n'), A(-32768, -32768, -32768, -32768), out);
  EXPECT_EQ(out.localPart, std::string(39, 'n'));
  EXPECT_EQ(out.host, "p-32768.f-32768.n-32768.z-32768");  // exactly 31
  // Uncut, the address would have 39 + 1 + 31 + 1 + 31 = 103 characters. The mail domain needs 63
  // and comes out whole.
  EXPECT_EQ(out.rfcAddress.size(), 79u);
  EXPECT_EQ(out.mailDomain, out.host + "." + std::string(31, 'd'));
}

TEST(AddressTranslation, LocalPartsAndFidoNames) {
  struct Case {
    const char* from;
    const char* to;
  } toFido[] = {{"joe.smith", "Joe Smith"},
                {"JOE_SMITH", "Joe Smith"},
                {"a.b.c", "A B C"},
                {"mary-ann", "Mary-ann"},
                {"x.", "X "},
                {"", ""},
                {"\xe9t\xe9.x", "\xe9t\xe9 X"}};
  // Dots and underscores become spaces, and each word gets a capital with the rest in lower case.
  // A hyphen starts no new word, a final dot leaves a final space, and bytes above 127 stay as
  // they are.
  for (const Case& c : toFido) {
    EXPECT_EQ(LocalPartToFidoName(c.from), c.to) << c.from;
  }
  EXPECT_EQ(FidoNameToLocalPart("Joe Smith"), "joe.smith");
  // Each space becomes its own dot, so two spaces give two dots. Case is lost, and the way back
  // can only guess at capitals.
  EXPECT_EQ(FidoNameToLocalPart("Mary Ann  LEE"), "mary.ann..lee");
}

}  // namespace
}  // namespace kelpie
