// The vexlo entry point.
#include <csignal>

#include "base/io/streams.h"
#include "base/log/log.h"
#include "cli/internal/root.h"

int main(int argc, char** argv) {
  // A closed pipe makes writes fail with an error instead of ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = vexlo::cli::Main(argc, argv, vexlo::base::io::Streams::Std());
  // The last records (often the failed uploads) are written out once, without a sync.
  vexlo::base::log::Flush();
  return status;
}
