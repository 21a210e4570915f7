// The cost per message of making an Internet mail ready for FidoNet
// (fidonet_output/rfc_text_for_fidonet: MIME walk, transfer decoding,
// encoded words, charset conversion with iconv), against which a MIME
// library's cost was weighed (notes of the change that brought it).
//
//   bench_mime_text_bench FILE [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/charset.h"
#include "core/gateway.h"
#include "fidonet_output/rfc_text_for_fidonet.h"
#include "platform/regular_file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  kelpie::WholeFile read = kelpie::ReadWholeFile(argv[1], {.kinds = kelpie::FileKinds::kAny});
  if (!read.read()) return 1;
  const std::string& mail = read.bytes;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20000;
  kelpie::Gateway gateway;
  gateway.log.toStandardError = false;
  gateway.log.debugLevel = -1;
  std::size_t end = mail.find("\n\n");
  std::size_t bodyStart = end == std::string::npos ? 0 : end + 2;
  std::size_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::string fromName, subject, from, to;
    kelpie::FidonetText text =
        kelpie::PrepareFidonetText(gateway, {mail, bodyStart, "bench"}, kelpie::Cp437Charset(),
                                   {fromName, subject, from, &to});
    total += text.message.size() + subject.size();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %d rounds, %.2f us per message (%zu)\n", argv[1], rounds, seconds / rounds * 1e6,
              total);
  return 0;
}
