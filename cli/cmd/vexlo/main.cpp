// The vexlo entry point.
#include <csignal>
#include <cstdio>

int main() {
  // A closed pipe makes writes fail with an error instead of ending the process silently.
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs("The swiss army knife of Dravenlok\n\nUsage:\n  vexlo [command]\n", stderr);
  return 0;
}
