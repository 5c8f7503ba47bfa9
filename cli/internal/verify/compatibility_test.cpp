#include "cli/internal/verify/compatibility.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/io/streams.h"
#include "tests/util.h"

namespace vexlo::cli::verify {
namespace {

// The report file: written through the file layer after the report is printed, and each
// failure named with its path. No `netsh` is on PATH here, so the firewall state is unknown;
// the processes come from /proc, so nothing warns.
TEST(RunCompatibility, ReportFile) {
  // Local blob makes its private temporary directory in TMPDIR, this test's own: none stays.
  const tests::ScopedTmpdir tmp;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vexlo-verify-compat-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.c_str(), 1);

  struct Case {
    std::string name;
    std::string output;
    std::string error;  // empty: success; "<*>" stands for a request id
  } cases[] = {
      {"plain path", (dir / "report.txt").string(), ""},
      {"local blob", "file://" + (dir / "sub" / "blob.txt").string(), ""},
      {"missing directory", (dir / "nope" / "r.txt").string(),
       "create \"" + (dir / "nope" / "r.txt").string() + "\": open " +
           (dir / "nope" / "r.txt").string() + ": no such file or directory"},
      {"write fails", "/dev/full", "write \"/dev/full\": write /dev/full: no space left on device"},
      {"close fails", "file:///etc/passwd/r.txt",
       "close \"file:///etc/passwd/r.txt\": <*> creating any parent dirs needed for "
       "\"/etc/passwd/r.txt\": mkdir /etc/passwd: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::io::CapturedStreams cs;
    auto st = RunCompatibility(CompatibilityOptions{.output = c.output, .ctx = {}}, cs.streams());
    const std::string out = cs.out();
    EXPECT_EQ(cs.err(), "");
    ASSERT_TRUE(out.starts_with("== Dravenlok Compatibility Report ==\n")) << out;
    EXPECT_NE(out.find("\nPlatform:   linux/amd64\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nHost firewall:\n  (unable to determine)\n\n"), std::string::npos);
    const std::string report_end = "Share it with Dravenlok support only if you choose to.\n";
    if (!c.error.empty()) {
      ASSERT_FALSE(st.has_value());
      std::string got = st.error().message();
      if (const size_t at = c.error.find("<*>"); at != std::string::npos) {
        const size_t open = got.find('<', at), close = got.find('>', at);
        if (open == at && close != std::string::npos) got.replace(open, close - open + 1, "<*>");
      }
      EXPECT_EQ(got, c.error);
      EXPECT_TRUE(out.ends_with(report_end));
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();
    const std::string suffix = "\nReport written to " + c.output + "\n";
    ASSERT_TRUE(out.ends_with(report_end + suffix)) << out;
    std::string file_path = c.output.starts_with("file://") ? c.output.substr(7) : c.output;
    std::ifstream in(file_path);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, out.substr(0, out.size() - suffix.size()));
  }
  ::setenv("PATH", old_path.c_str(), 1);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vexlo::cli::verify
