// The Message-ID history in msgids.dat.
#pragma once

namespace kelpie {

struct Gateway;

void LoadMessageIdHistory(Gateway& gateway);
void SaveMessageIdHistory(Gateway& gateway);

}  // namespace kelpie
