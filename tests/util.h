// Helpers that unit and end-to-end tests share: data in the forms the commands read, a port
// to dial that nothing answers, and environment variables and a temporary directory that are
// put back when a test ends.
//
//   const std::string packed = Gzip("hello\n");
//   EXPECT_EQ(stored_sha256, Sha256Hex("hello\n"));
//   const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
//   ScopedTmpdir tmp;  // TMPDIR is a fresh directory until `tmp` goes
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vexlo::tests {

// The SHA-256 digest of `data` in lower-case hex.
std::string Sha256Hex(std::string_view data);

// `data` as one gzip member, at zlib's default level.
std::string Gzip(std::string_view data);

// A port on 127.0.0.1 that nothing listens on, and nothing else can take while the test
// process runs: a connection to it is refused.
int ClosedPort();

// Sets an environment variable while it lives; then the variable holds its former value again,
// or is unset when it had none.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_value_;
};

// A fresh directory in the temporary directory (TMPDIR, else /tmp), removed with everything
// in it when it goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh directory in the temporary directory, named by TMPDIR while it lives, so that
// whatever the code under test puts into the temporary directory lands there; then TMPDIR
// is restored and the directory removed with everything in it.
class ScopedTmpdir {
 public:
  ScopedTmpdir() : tmpdir_("TMPDIR", dir_.path()) {}
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv tmpdir_;  // restored before the directory goes
};

// A ScopedTmpdir for the whole test program, from before its first test until after its last,
// for code (the logger, localblob) that writes into the temporary directory. Register it once:
//   const tests::TmpdirEnvironment* const kTmpdir = tests::AddTmpdirEnvironment();
// kTmpdir->path() names the directory while the tests run. A death test's child that is a new
// run of the program (the "threadsafe" style, for a program that has other threads running)
// works in the directory of the run that started it, so that the parent sees what the child
// left there: the directory's name reaches the child in the environment, and only the run
// that made it removes it.
class TmpdirEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  const std::string& path() const { return tmp_ ? tmp_->path() : parents_; }

 private:
  std::optional<ScopedTmpdir> tmp_;
  std::optional<ScopedEnv> shared_;  // names tmp_ for the children
  std::string parents_;              // the directory of the run that started this one
};
const TmpdirEnvironment* AddTmpdirEnvironment();

}  // namespace vexlo::tests
