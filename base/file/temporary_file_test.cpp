#include "base/file/temporary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "base/file/interrupt_cleanup.h"
#include "tests/util.h"

namespace vexlo::base::file {
namespace {

namespace fs = std::filesystem;

class TemporaryFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  const tests::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// A new file's name is its prefix, a random part of the form asked for and its suffix; a name
// that exists is passed over (its file never opened) for another, and a creation that fails
// leaves no file and no entry.
TEST_F(TemporaryFileTest, CreatesFilesUnderNewRandomNames) {
  struct Case {
    RandomName name;
    std::string want;  // the name's pattern, after the directory
  };
  const Case kCases[] = {
      {{.before = Path(".f.tmp")}, R"(\.f\.tmp[A-Za-z0-9]{6})"},
      {{.before = Path("_inprogress"), .random = RandomPart::kDecimal, .after = "_ab"},
       "_inprogress(0|[1-9][0-9]{0,9})_ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    SeedRandomNamesForTest(7);
    Result<TemporaryFile> first = TemporaryFile::Create(c.name, 0640);
    ASSERT_TRUE(first) << first.error().message();
    const std::string taken = first->path();
    EXPECT_EQ(::write(first->fd().get(), "x", 1), 1);
    EXPECT_EQ(fs::path(taken).parent_path(), dir_);
    EXPECT_TRUE(std::regex_match(fs::path(taken).filename().string(), std::regex(c.want)));
    if (c.name.random == RandomPart::kDecimal) {
      EXPECT_LT(std::stoull(taken.substr(Path("_inprogress").size())), 1ull << 32);
    }
    EXPECT_EQ(fs::status(taken).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The same generator again: its first name is taken, so the second is made.
    SeedRandomNamesForTest(7);
    Result<TemporaryFile> second = TemporaryFile::Create(c.name, 0600);
    ASSERT_TRUE(second) << second.error().message();
    const std::string made = second->path();
    EXPECT_NE(made, taken);
    EXPECT_EQ(fs::path(made).parent_path(), dir_);
    EXPECT_TRUE(std::regex_match(fs::path(made).filename().string(), std::regex(c.want)));
    EXPECT_EQ(fs::file_size(taken), 1u);
    EXPECT_EQ(InterruptCleanupEntries(), 2u);

    // Out of names: the last one tried is said, and nothing is left.
    RandomName once = c.name;
    once.attempts = 1;
    SeedRandomNamesForTest(7);
    Result<TemporaryFile> failed = TemporaryFile::Create(once, 0600);
    ASSERT_FALSE(failed);
    const SystemError* err = failed.error().As<SystemError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->errno_value(), EEXIST);
    EXPECT_EQ(err->path(), taken);
    EXPECT_EQ(failed.error().message(), "open " + taken + ": file exists");
    EXPECT_EQ(fs::file_size(taken), 1u);
    EXPECT_EQ(InterruptCleanupEntries(), 2u);
  }

  // A missing directory fails at the first name.
  Result<TemporaryFile> missing = TemporaryFile::Create({.before = Path("no/f")}, 0600);
  ASSERT_FALSE(missing);
  const SystemError* err = missing.error().As<SystemError>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->errno_value(), ENOENT);
  EXPECT_TRUE(err->path().starts_with(Path("no/f")));
  EXPECT_EQ(err->path().size(), Path("no/f").size() + 6);
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));  // the files of the cases went with their scopes
}

// A temporary file can be made for reading and writing, mode 0600, under a name of its own.
TEST_F(TemporaryFileTest, MakesFilesForReadingAndWriting) {
  Result<TemporaryFile> a = TemporaryFile::Create({.before = Path("t")}, 0600, O_RDWR);
  Result<TemporaryFile> b = TemporaryFile::Create({.before = Path("t")}, 0600, O_RDWR);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  EXPECT_TRUE(a->path().starts_with(Path("t")));
  EXPECT_EQ(fs::status(a->path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(InterruptCleanupEntries(), 2u);
  EXPECT_EQ(::write(a->fd().get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::pread(a->fd().get(), &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');
}

// At the end of its scope a temporary file goes, unless it was renamed, kept or unlinked; a
// rename that fails leaves it to go.
TEST_F(TemporaryFileTest, RemovedAtTheEndOfItsScopeUnlessRenamedOrKept) {
  std::string removed, kept, unlinked, failed_rename;
  {
    Result<TemporaryFile> a = TemporaryFile::Create({.before = Path("a")}, 0600);
    Result<TemporaryFile> b = TemporaryFile::Create({.before = Path("b")}, 0600);
    Result<TemporaryFile> c = TemporaryFile::Create({.before = Path("c")}, 0600);
    Result<TemporaryFile> d = TemporaryFile::Create({.before = Path("d")}, 0600, O_RDWR);
    Result<TemporaryFile> e = TemporaryFile::Create({.before = Path("e")}, 0600);
    ASSERT_TRUE(a && b && c && d && e);
    removed = a->path();
    kept = b->path();
    b->Keep();
    ASSERT_TRUE(c->Rename(Path("renamed")));
    unlinked = d->path();
    ASSERT_TRUE(d->Unlink());
    EXPECT_FALSE(fs::exists(unlinked));
    EXPECT_EQ(::write(d->fd().get(), "x", 1), 1);  // still open
    failed_rename = e->path();
    Status st = e->Rename(Path("no/e"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "rename " + failed_rename + " " + Path("no/e") + ": no such file or directory");
    EXPECT_EQ(InterruptCleanupEntries(), 2u);  // a and e
  }
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.insert(entry.path().string());
  EXPECT_EQ(left, (std::set<std::string>{kept, Path("renamed")}));
}

TEST_F(TemporaryFileTest, MakesPrivateDirectories) {
  std::string made;
  {
    Result<TemporaryDir> dir = TemporaryDir::Create({.before = Path("d")});
    ASSERT_TRUE(dir) << dir.error().message();
    made = dir->path();
    EXPECT_TRUE(
        std::regex_match(fs::path(made).filename().string(), std::regex(R"(d[A-Za-z0-9]{6})")));
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    EXPECT_EQ(InterruptCleanupEntries(), 1u);

    // A file of its own name in it, which goes before it; only then can the directory go.
    Result<TemporaryFile> f = TemporaryFile::CreateNamed(made + "/report", 0600);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->path(), made + "/report");
    EXPECT_EQ(InterruptCleanupEntries(), 2u);
    Result<TemporaryFile> again = TemporaryFile::CreateNamed(made + "/report", 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "open " + made + "/report: file exists");
    EXPECT_EQ(InterruptCleanupEntries(), 2u);
    Status st = dir->Remove();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "remove " + made + ": directory not empty");
  }
  EXPECT_FALSE(fs::exists(made));  // the file went, then the directory
  EXPECT_EQ(InterruptCleanupEntries(), 0u);

  Result<TemporaryDir> removed = TemporaryDir::Create({.before = Path("d")});
  ASSERT_TRUE(removed);
  ASSERT_TRUE(removed->Remove());
  EXPECT_FALSE(fs::exists(removed->path()));
  EXPECT_EQ(InterruptCleanupEntries(), 0u);

  // A failed creation names the last name tried and leaves no entry.
  Result<TemporaryDir> bad = TemporaryDir::Create({.before = Path("missing/d")});
  ASSERT_FALSE(bad);
  const std::string message = bad.error().message();
  EXPECT_TRUE(message.starts_with("mkdir " + Path("missing/d"))) << message;
  EXPECT_TRUE(message.ends_with(": no such file or directory")) << message;
  EXPECT_EQ(bad.error().As<SystemError>()->errno_value(), ENOENT);
  EXPECT_EQ(InterruptCleanupEntries(), 0u);
}

std::string Content(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// RenameNoReplace puts the file in place under a new name only: an existing name is left as it
// is and fails with EEXIST, and the file stays ours, removed when its owner goes.
TEST_F(TemporaryFileTest, RenameNoReplaceLeavesAnExistingName) {
  std::string temp_path;
  {
    Result<TemporaryFile> tmp = TemporaryFile::Create({.before = Path("t")}, 0600);
    ASSERT_TRUE(tmp) << tmp.error().message();
    temp_path = tmp->path();
    ASSERT_EQ(::write(tmp->fd().get(), "new", 3), 3);
    std::ofstream(Path("taken")) << "old";
    const Status refused = tmp->RenameNoReplace(Path("taken"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "rename " + temp_path + " " + Path("taken") + ": file exists");
    EXPECT_EQ(refused.error().As<SystemError>()->errno_value(), EEXIST);
    EXPECT_EQ(Content(Path("taken")), "old");
    EXPECT_EQ(InterruptCleanupEntries(), 1u);

    ASSERT_TRUE(tmp->RenameNoReplace(Path("free")));
    EXPECT_EQ(Content(Path("free")), "new");
    EXPECT_FALSE(fs::exists(temp_path));
    EXPECT_EQ(InterruptCleanupEntries(), 0u);
  }
  EXPECT_TRUE(fs::exists(Path("free")));
}

}  // namespace
}  // namespace vexlo::base::file
