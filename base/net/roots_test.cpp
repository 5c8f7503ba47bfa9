/*
 * Checks what SystemRoots returns for given values of its two variables, against a scratch tree of
 * bundles and directories that SetUp writes and TearDown removes. Read passes the variables as a
 * map in place of the process environment, so settings on the machine cannot change a result.
 * Expected texts are built with the same Pem helper that wrote the files, which lets whole strings
 * be compared.
 */
#include "base/net/roots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace vexlo::base::net {
namespace {

namespace fs = std::filesystem;

// SystemRoots looks only for the BEGIN line, so a plain name can stand in for the encoded data.
// The final newline matters: without it one would be added and the joined texts would differ.
std::string Pem(const std::string& name) {
  return "-----BEGIN CERTIFICATE-----\n" + name + "\n-----END CERTIFICATE-----\n";
}

class RootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("base_net_roots_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "d1");
    fs::create_directories(dir_ / "d2");
    Write("bundle.pem", Pem("file"));
    // Written before a.pem, so that name order differs from creation order.
    Write("d1/b.pem", Pem("d1-b"));
    Write("d1/a.pem", Pem("d1-a"));
    Write("d1/notes.txt", "not a certificate\n");
    Write("d2/c.crt", Pem("d2-c"));
    Write("empty.pem", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string Read(const std::map<std::string, std::string>& env) const {
    return SystemRoots([&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }

  fs::path dir_;
};

TEST_F(RootsTest, BothVariablesAreHonoured) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"file", {{"SSL_CERT_FILE", Path("bundle.pem")}}, Pem("file")},
      {"directory, files in name order, other files skipped",
       {{"SSL_CERT_DIR", Path("d1")}},
       Pem("d1-a") + Pem("d1-b")},
      {"directories separated by colons",
       {{"SSL_CERT_DIR", Path("d1") + "::" + Path("d2")}},
       Pem("d1-a") + Pem("d1-b") + Pem("d2-c")},
      {"file and directory",
       {{"SSL_CERT_FILE", Path("bundle.pem")}, {"SSL_CERT_DIR", Path("d2")}},
       Pem("file") + Pem("d2-c")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.env), c.want);
  }
}

// A file without a BEGIN line, a missing file and a missing directory each add nothing, so the
// search goes on to the system bundles.
TEST_F(RootsTest, WithoutCertificatesFromTheVariablesTheSystemBundleServes) {
  if (!fs::exists("/etc/ssl/certs/ca-certificates.crt")) GTEST_SKIP() << "no system bundle";
  const std::string system = Read({});
  EXPECT_NE(system.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(Read({{"SSL_CERT_FILE", Path("empty.pem")}}), system);
  EXPECT_EQ(Read({{"SSL_CERT_FILE", Path("missing.pem")}, {"SSL_CERT_DIR", Path("missing")}}),
            system);
}

}  // namespace
}  // namespace vexlo::base::net
