/*
 * Checks the CRC-32 of strings against fixed values, and how the sequence counter wraps at the end
 * of its range.
 */
#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/gateway.h"
#include "core/text.h"

namespace kelpie {
namespace {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32String("abc"), 0x352441c2u);
  EXPECT_EQ(Crc32String(""), 0u);
  EXPECT_EQ(Crc32String("D.abc"), 0xe1d94949u);
}

TEST(Sequence, WrapsModulo65535) {
  Gateway gateway;
  gateway.sequence.Set(65533);
  EXPECT_EQ(NextSequenceNumber(gateway), 65534);
  EXPECT_EQ(NextSequenceNumber(gateway), 0);
  EXPECT_EQ(NextSequenceNumber(gateway), 1);
  gateway.sequence.Set(2147483647);  // a hostile kelpie.dat must not overflow
  // The sum 2147483648 needs 64 bits; it is 32768 * 65535 + 32768, so the next number is 32768.
  EXPECT_EQ(NextSequenceNumber(gateway), static_cast<std::int32_t>(2147483648LL % 65535));
}

}  // namespace
}  // namespace kelpie
