#include "core/gateway.h"

int main() {
  kelpie::Gateway gateway;
  return 0;
}
