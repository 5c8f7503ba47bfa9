// vexlo-fake-platform: the fake platform as a program, for scripts/demo and the benchmarks.
//
//   vexlo-fake-platform [--seed FILE] [--tls] [--tls-organization O] [--tls-dns-name NAME]...
//                       [--cert-dir DIR] [--http-intake-path PATH] [--page-size N]
//                       [--discard-uploads] [--ignore-stdin] [--help]
//
// --page-size sets how many items a query without a page limit gets (100); --discard-uploads
// makes the signed URL drain each upload and keep nothing, as a benchmark's floor.
//
// Prints its addresses on one line of key=value words, then serves until SIGTERM or SIGINT,
// or until its standard input ends (its parent's pipe closed), unless --ignore-stdin:
//
//   frontend=127.0.0.1:40001 webapp=127.0.0.1:40002 grpc_intake=127.0.0.1:40003
//   http_intake=http://127.0.0.1:40004 [cert=/tmp/fake-platform-x/cert.pem]
//
// It keeps no record of the requests it serves.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/fake_platform/fake_platform.h"

namespace fp = vexlo::tests::fake_platform;

namespace {

constexpr const char* kUsage =
    "usage: vexlo-fake-platform [--seed FILE] [--tls] [--tls-organization O]\n"
    "         [--tls-dns-name NAME]... [--cert-dir DIR] [--http-intake-path PATH]\n"
    "         [--page-size N] [--discard-uploads] [--ignore-stdin] [--help]\n";

constexpr const char* kHelp =
    "Serves a fake platform on 127.0.0.1: the front-end and public API, the gRPC intake and the\n"
    "HTTP intake, each on a port of its own. Prints their addresses on one line,\n"
    "  frontend=HOST:PORT webapp=HOST:PORT grpc_intake=HOST:PORT http_intake=URL [cert=PATH]\n"
    "then serves until SIGTERM or SIGINT, or until its standard input ends.\n"
    "\n"
    "  --seed FILE              the starting state, a YAML seed document\n"
    "                           (tests/fake_platform/seeds/demo.yaml: auth token demo-token,\n"
    "                           environment env-demo)\n"
    "  --tls                    accept TLS too, with a self-signed certificate made at start\n"
    "                           (cert=PATH)\n"
    "  --tls-organization O     the certificate's organization (Fake Platform)\n"
    "  --tls-dns-name NAME      a name of the certificate besides localhost and 127.0.0.1\n"
    "  --cert-dir DIR           where the certificate is written (a new temporary directory)\n"
    "  --http-intake-path PATH  the HTTP intake's path under its address\n"
    "  --page-size N            how many items a query without a page limit gets (100)\n"
    "  --discard-uploads        drain each upload and keep nothing\n"
    "  --ignore-stdin           keep serving when standard input ends\n"
    "  --help                   print this help and exit\n";

int Usage(const char* why) {
  std::fprintf(stderr, "vexlo-fake-platform: %s\n%s", why, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fp::Options options;
  options.record = false;
  std::string seed_path;
  bool watch_stdin = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    } else if (arg == "--tls") {
      options.tls = true;
    } else if (arg == "--ignore-stdin") {
      watch_stdin = false;
    } else if (arg == "--discard-uploads") {
      options.discard_uploads = true;
    } else if (arg == "--page-size" && value(v) && std::atoi(v.c_str()) > 0) {
      options.default_page_size = std::atoi(v.c_str());
    } else if (arg == "--seed" && value(v)) {
      seed_path = v;
    } else if (arg == "--tls-organization" && value(v)) {
      options.tls_organization = v;
    } else if (arg == "--tls-dns-name" && value(v)) {
      options.tls_dns_names.push_back(v);
    } else if (arg == "--cert-dir" && value(v)) {
      options.cert_dir = v;
    } else if (arg == "--http-intake-path" && value(v)) {
      options.http_intake_path = v;
    } else {
      return Usage(("unknown or incomplete argument " + arg).c_str());
    }
  }

  // Every thread starts with these blocked, so that the main thread alone takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto fake = fp::FakePlatform::Start(options);
  if (!fake) {
    std::fprintf(stderr, "vexlo-fake-platform: %s\n", fake.error().message().c_str());
    return 1;
  }
  if (!seed_path.empty()) {
    std::ifstream in(seed_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "vexlo-fake-platform: cannot read %s\n", seed_path.c_str());
      return 1;
    }
    if (auto st = (*fake)->Seed(text.str()); !st) {
      std::fprintf(stderr, "vexlo-fake-platform: %s: %s\n", seed_path.c_str(),
                   st.error().message().c_str());
      return 1;
    }
  }

  std::string line =
      "frontend=" + (*fake)->FrontendAddress() + " webapp=" + (*fake)->WebAppAddress() +
      " grpc_intake=" + (*fake)->GrpcIntakeAddress() + " http_intake=" + (*fake)->HttpIntakeUrl();
  if (options.tls) line += " cert=" + (*fake)->CertificatePath().string();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);

  if (watch_stdin) {
    std::thread([] {
      char buf[4096];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  (*fake)->Stop();
  return 0;
}
