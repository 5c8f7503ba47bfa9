// The vexlo entry point.
#include <csignal>
#include <cstdio>
#include <cstdlib>

// An AddressSanitizer build checks for leaks before the end (GCC says it is one with a macro,
// clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define VEXLO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXLO_LEAK_CHECK 1
#endif
#endif
#if defined(VEXLO_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

#include "base/file/interrupt_cleanup.h"
#include "base/io/streams.h"
#include "base/log/log.h"
#include "cli/internal/conn.h"
#include "cli/internal/root.h"

int main(int argc, char** argv) {
  // The environment changes here, before any thread of the program could read it.
  vexlo::cli::SetLibraryExperiments();
  // A closed pipe makes writes fail with an error instead of ending the process silently:
  // once nothing reads standard output, a batch starts no more items (Streams::OutClosed is
  // its stop) and the run ends with status 141.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = vexlo::cli::Main(argc, argv, vexlo::base::io::Streams::Std());
  // The last records (often the failed uploads) are written out once, without a sync.
  vexlo::base::log::Flush();
  // The command is done and its output written: the process ends here, without destroying
  // the static objects one by one (the schema registry, the RPC library's state) only for
  // the system to free their memory a moment later. That took longer than many commands.
  std::fflush(nullptr);
#if defined(VEXLO_LEAK_CHECK)
  // The leak check of a sanitizer build would otherwise run at the normal exit.
  __lsan_do_leak_check();
#endif
  // A signal that is ending the process meanwhile ends it instead, once its files are gone.
  vexlo::base::file::ExitProcess(status);
}
