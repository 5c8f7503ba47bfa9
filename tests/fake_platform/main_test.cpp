// The standalone program: seeded from a file, prints its addresses, ends on SIGTERM or when
// its standard input closes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "shared-frontend/webapi/environments.grpc.pb.h"
#include "tests/fake_platform/test_clients.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace model = ::dravenlok::api;

// A running program under test. The test owns stdin_fd and keeps it open for as long as the
// program should serve, since the end of its input stops it.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  std::string line;
};

// Starts args[0] with pipes on its standard input and output, and returns once it has printed a
// line or ended. As the program prints its addresses only after seeding, a non-empty line means it
// is ready; an empty one means it ended without serving. The parent drops its copy of the output's
// write end so that the read loop sees that end.
Child Spawn(std::vector<std::string> args) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _Exit skips the exit handlers copied from the test process,
    // and 127 differs from the program's own 0, 1 and 2.
    std::_Exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  c.stdin_fd = in[1];
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') c.line += ch;
  ::close(out[0]);
  return c;
}

// Reaps the child and folds both endings into one number: an exit gives its code, a death by
// signal 128 plus the signal, so an unhandled SIGTERM (15) would show as 143 and not as 0.
int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> Words(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    size_t eq = w.find('=');
    if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

TEST(StandaloneProgram, ServesItsSeedUntilToldToStop) {
  std::string seed = ::testing::TempDir() + "fake_platform_seed.yaml";
  std::ofstream(seed) << "users: [{token: tok, id: {id: user-1}}]\n"
                         "environments: [{id: {id: env-1}, name: prod}]\n";
  struct Case {
    std::string name;
    bool close_stdin;  // else SIGTERM
  } cases[] = {{"stdin closes", true}, {"SIGTERM", false}};
  for (const auto& c : cases) {
    Child child = Spawn({FAKE_PLATFORM_BINARY, "--seed", seed});
    auto words = Words(child.line);
    // frontend, webapp, grpc_intake and http_intake; cert appears only with --tls.
    ASSERT_EQ(words.size(), 4u) << child.line;
    EXPECT_TRUE(words["http_intake"].starts_with("http://127.0.0.1:")) << child.line;
    auto envs = fe::Environments::NewStub(testing::Plaintext(words["frontend"]));
    model::Environments got;
    grpc::Status st = envs->GetEnvironments(testing::Ctx().get(), {}, &got);
    ASSERT_TRUE(st.ok()) << st.error_message();
    ASSERT_EQ(got.environments_size(), 1);
    EXPECT_EQ(got.environments(0).name(), "prod");
    if (c.close_stdin) {
      ::close(child.stdin_fd);
    } else {
      ::kill(child.pid, SIGTERM);
    }
    EXPECT_EQ(Wait(child.pid), 0) << c.name;
    // Closed only after the exit, so that the signal alone ended the program.
    if (!c.close_stdin) ::close(child.stdin_fd);
  }
  std::remove(seed.c_str());
}

TEST(StandaloneProgram, RefusesABadSeed) {
  std::string seed = ::testing::TempDir() + "fake_platform_bad_seed.yaml";
  // No such top-level key exists, so seeding fails and the program returns 1 before printing its
  // addresses.
  std::ofstream(seed) << "colour: blue\n";
  Child child = Spawn({FAKE_PLATFORM_BINARY, "--seed", seed});
  EXPECT_EQ(child.line, "");
  EXPECT_EQ(Wait(child.pid), 1);
  ::close(child.stdin_fd);
  Child usage = Spawn({FAKE_PLATFORM_BINARY, "--nonsense"});
  EXPECT_EQ(Wait(usage.pid), 2);
  ::close(usage.stdin_fd);
  std::remove(seed.c_str());
}

TEST(StandaloneProgram, HelpPrintsTheUsageAndServesNothing) {
  for (const char* flag : {"--help", "-h"}) {
    // Spawn keeps just the first line, and here the whole output is wanted.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(FAKE_PLATFORM_BINARY, FAKE_PLATFORM_BINARY, flag, nullptr);
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    ::close(out[0]);
    EXPECT_EQ(Wait(pid), 0) << flag;
    EXPECT_TRUE(text.starts_with("usage: vexlo-fake-platform [--seed FILE] [--tls]")) << text;
    EXPECT_NE(text.find("  --ignore-stdin "), std::string::npos) << text;
    // The help text itself contains frontend=HOST:PORT, so the search includes the address that
    // only a serving program prints.
    EXPECT_EQ(text.find("frontend=127.0.0.1"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
