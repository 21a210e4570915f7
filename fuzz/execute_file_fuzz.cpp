// An execute file left in the spool by a UUCP neighbour, with one data file
// beside it (a mail to a FidoNet user): whatever its lines say, the job is
// run, kept, set aside or refused, and nothing outside the neighbour's
// directory is touched.
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/fs.h"
#include "uucp_input/job_execution.h"

namespace {

constexpr const char* kMail =
    "From alice Tue Dec 22 10:00:00 2026 remote from uunet\n"
    "From: Alice <alice@uunet.example.com>\n"
    "To: joe@kelpie.fido.example.org\n"
    "Subject: Hello\n"
    "Message-ID: <fuzz-1@uunet.example.com>\n"
    "\n"
    "Hello Joe.\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelpie::Gateway gateway;
  kelpie::fuzz::SiteGateway(gateway);
  const kelpie::fuzz::Site& site = kelpie::fuzz::FuzzSite();
  {
    std::FILE* mail = std::fopen((site.spool + "/uunet/D.uunetB0001").c_str(), "wb");
    if (!mail || std::fputs(kMail, mail) < 0 || std::fclose(mail) != 0) std::abort();
    std::FILE* job = std::fopen((site.spool + "/uunet/X.uunetA0001").c_str(), "wb");
    if (!job || (size && std::fwrite(data, 1, size, job) != size) || std::fclose(job) != 0)
      std::abort();
  }
  (void)kelpie::ExecuteNamedJob(gateway, "uunet", "X.uunetA0001");
  // The site's own files are never touched by a job.
  if (!kelpie::FileExists(site.root + "/kelpie.cfg") ||
      !kelpie::FileExists(site.root + "/uunet.exp"))
    std::abort();
  kelpie::fuzz::ClearSite();
  return 0;
}
