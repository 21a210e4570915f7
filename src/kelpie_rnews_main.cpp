// kelpie-rnews: run by the UUCP transport's uuxqt in place of rnews; queues
// the job on standard input into the gateway's spool (uucp_input/job_queue.h).
#include <string>
#include <vector>

#include "uucp_input/job_queue.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return kelpie::RunQueueEntry(kelpie::QueuedCommand::kRnews, arguments);
}
