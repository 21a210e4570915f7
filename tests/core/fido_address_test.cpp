#include <gtest/gtest.h>

#include "core/fido_address.h"

namespace kelpie {
namespace {

FidoAddress A(int zone, int net, int node, int point) {
  return FidoAddress{static_cast<std::int16_t>(zone), static_cast<std::int16_t>(net),
                     static_cast<std::int16_t>(node), static_cast<std::int16_t>(point)};
}

TEST(FidoAddress, FullForm) {
  struct Case {
    const char* text;
    bool parsed;
    FidoAddress expected;  // the address after the call (starts as 9:9/9.9)
  } cases[] = {
      {"2:240/1", true, A(2, 240, 1, 0)},
      {"2:240/5.3", true, A(2, 240, 5, 3)},
      {" 1:2/3.4 and more words", true, A(1, 2, 3, 4)},
      {"2:240/5.3@fidonet", true, A(2, 240, 5, 3)},
      {"2:240/5\r\n", true, A(2, 240, 5, 0)},
      {"-2:-240/-5.-3", true, A(-2, -240, -5, -3)},
      {"2:240/x", true, A(2, 240, 0, 0)},
      // A "." before the "/" is not the point.
      {"2:2.4/5", true, A(2, 2, 5, 0)},
      // Numbers too large for 16 bits wrap like a C cast.
      {"1:65537/70000.0", true, A(1, 1, 4464, 0)},
      {"2:240", false, A(9, 9, 9, 9)},
      {"240/5", false, A(9, 9, 9, 9)},
      {"1/2:3", false, A(9, 9, 9, 9)},
      {"2:240 /5", false, A(9, 9, 9, 9)},
      {"", false, A(9, 9, 9, 9)},
  };
  for (const Case& c : cases) {
    FidoAddress address = A(9, 9, 9, 9);
    EXPECT_EQ(ParseFidoAddress(c.text, address), c.parsed) << c.text;
    EXPECT_EQ(address, c.expected) << c.text;
  }
}

TEST(FidoAddress, PartialFormChangesOnlyWhatItGives) {
  struct Case {
    const char* text;
    FidoAddress expected;  // over 2:240/1.0
  } cases[] = {
      {"3:50/7.2", A(3, 50, 7, 2)},
      {"50/7", A(2, 50, 7, 0)},
      {"7", A(2, 240, 7, 0)},
      {"7.2", A(2, 240, 7, 2)},
      {".2", A(2, 240, 1, 2)},
      {"3:50", A(3, 50, 1, 0)},
      {"", A(2, 240, 1, 0)},
      {"  5 junk", A(2, 240, 5, 0)},
      {"5@domain", A(2, 240, 5, 0)},
      // The address ends at the first CR, LF, blank or "@", whichever comes
      // first.
      {"3:50/7@x 9\r", A(3, 50, 7, 0)},
      {"3:50/7 9@x", A(3, 50, 7, 0)},
      {"3:5\r0/7@x", A(3, 5, 1, 0)},
      {"3:50/7.1\n.2", A(3, 50, 7, 1)},
      // A word without digits is a node number 0.
      {"abc", A(2, 240, 0, 0)},
  };
  for (const Case& c : cases) {
    FidoAddress address = A(2, 240, 1, 0);
    ParsePartialFidoAddress(c.text, address);
    EXPECT_EQ(address, c.expected) << c.text;
  }
}

TEST(FidoAddress, Patterns) {
  struct Case {
    const char* text;
    bool parsed;
    FidoAddress expected;  // starts as 0:0/0.0
  } cases[] = {
      {"2:240/5.0", true, A(2, 240, 5, 0)},
      {"2:240/*.*", true, A(2, 240, -1, -1)},
      {"*:*/*.*", true, A(-1, -1, -1, -1)},
      {"2:*/5.0", true, A(2, -1, 5, 0)},
      {"2:240/5", false, A(0, 0, 0, 0)},
      {"+A", false, A(0, 0, 0, 0)},
      // Only the first 31 characters are looked at.
      {"2:240/5000000000000000000000000.7", false, A(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    FidoAddress pattern;
    EXPECT_EQ(ParseFidoAddressPattern(c.text, pattern), c.parsed) << c.text;
    EXPECT_EQ(pattern, c.expected) << c.text;
  }
}

TEST(FidoAddress, WrittenAlwaysWithPoint) {
  EXPECT_EQ(FormatFidoAddress(A(2, 240, 1, 0)), "2:240/1.0");
  EXPECT_EQ(FormatFidoAddress(A(-1, 32767, -32768, 3)), "-1:32767/-32768.3");
  // Each call gives its own text.
  std::string first = FormatFidoAddress(A(1, 2, 3, 4));
  std::string second = FormatFidoAddress(A(5, 6, 7, 8));
  EXPECT_EQ(first, "1:2/3.4");
  EXPECT_EQ(second, "5:6/7.8");
}

}  // namespace
}  // namespace kelpie
