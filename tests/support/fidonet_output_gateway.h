// The gateway of the FidoNet output unit tests (mail to netmail, news to
// echomail): 2:240/99, whose FidoNet system is 2:240/1, at a fixed time.
#pragma once

#include <cstdint>
#include <string>

#include "core/gateway.h"
#include "support/test_support.h"

namespace kelpie::test {

/// The time of the conversions: Sun, 20 Dec 26 09:30:00 (UTC).
inline constexpr std::int64_t kConversionTime = 1797759000;

/// A quiet gateway at 2:240/99 whose FidoNet system is 2:240/1, its clock
/// at kConversionTime, with the tear line of kelpie 0.32 and `origin` as
/// its origin line.
inline void FidonetOutputGateway(Gateway& gateway, const std::string& origin) {
  QuietGateway(gateway);
  gateway.clock.Set(kConversionTime);
  Settings& s = gateway.settings;
  s.FakeNode = FidoAddress{2, 240, 99, 0};
  s.ToNode = FidoAddress{2, 240, 1, 0};
  s.TearLine = "--- kelpie 0.32 (OS/2 6.1)";
  s.Origin = origin;
}

}  // namespace kelpie::test
