#include "cli/internal/verify/internal/process_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/util.h"

namespace vexlo::cli::verify::internal {

namespace {

TEST(ParseProcessList, KeepsRecordsWithANumericId) {
  auto got = ParseProcessList(
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\" MsMpEng.exe \",\" 4012 \",\"Services\",\"0\",\"200,000 K\"\r\n"
      "\"INFO: No tasks are running which match the specified criteria.\"\r\n"
      "\"odd.exe\",\"n/a\"\r\n"
      "\"signed.exe\",\"+7\"\r\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].name, "System Idle Process");
  EXPECT_EQ((*got)[1].name, "MsMpEng.exe");
  EXPECT_EQ((*got)[1].pid, 4012);
  EXPECT_EQ((*got)[2].pid, 7);

  auto bad = ParseProcessList("\"a.exe\",\"1\"\nb\"c,2\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "parse tasklist csv: parse error on line 2, column 2: bare \" in non-quoted-field");
}

// A directory laid out as /proc: process ids with their image names, other entries.
TEST(ReadProcesses, ImageNamesByProcessId) {
  const tests::ScopedTmpdir tmp;
  const auto dir = std::filesystem::path(tmp.path()) / "proc";
  auto put = [&](const std::string& pid, std::optional<std::string> comm) {
    std::filesystem::create_directories(dir / pid);
    if (comm) std::ofstream(dir / pid / "comm") << *comm;
  };
  put("300", "falcon-sensor\n");
  put("7", "systemd\n");
  put("1024", "kworker/0:1H\n");
  put("55", std::nullopt);  // ended while the list was read
  put("self", "vexlo\n");
  put("sys", std::nullopt);
  put("12a", "odd\n");
  std::ofstream(dir / "uptime") << "1.0 2.0\n";
  auto got = ReadProcesses(dir.string());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::pair<int64_t, std::string>> rows;
  for (const Process& p : *got) rows.emplace_back(p.pid, p.name);
  EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::string>>{
                      {7, "systemd"}, {300, "falcon-sensor"}, {1024, "kworker/0:1H"}}));

  auto missing = ReadProcesses((dir / "none").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open " + (dir / "none").string() + ": no such file or directory");

  // This very process is among those of the machine, by the name the system gave it.
  auto mine = ReadProcesses("/proc");
  ASSERT_TRUE(mine.has_value()) << mine.error().message();
  const auto self = std::find_if(mine->begin(), mine->end(),
                                 [](const Process& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, mine->end());
  EXPECT_EQ(self->name, std::string("cli_internal_verify_test").substr(0, 15));
}

// `tasklist` as a stand-in on PATH: run with its arguments, and each way it can fail.
TEST(TasklistProcesses, RowsAndFailures) {
  const tests::ScopedTmpdir tmp;
  const auto bin = std::filesystem::path(tmp.path()) / "bin";
  std::filesystem::create_directories(bin);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  const std::string tool = (bin / "tasklist").string();
  struct Case {
    std::string name;
    std::optional<std::string> out;  // none: no tasklist on PATH
    int status;
    std::string want;  // the rows as "pid name;", or the error
  } cases[] = {
      {"rows", "\"System Idle Process\",\"0\"\r\n\"MsMpEng.exe\",\"4012\",\"Services\"\r\n", 0,
       "0 System Idle Process;4012 MsMpEng.exe;"},
      {"not on PATH", std::nullopt, 0,
       "tasklist: exec: \"tasklist\": executable file not found in $PATH"},
      {"exit status", "\"MsMpEng.exe\",\"4012\"\r\n", 1, "tasklist: exit status 1"},
      {"not CSV", "\"MsMpEng.exe\",\"4012\"\r\nINFO: \"no\" tasks\r\n", 0,
       "parse tasklist csv: parse error on line 2, column 7: bare \" in non-quoted-field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(tool);
    if (c.out) {
      std::ofstream(tool + ".out") << *c.out;
      std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << tool << ".args'\ncat '"
                          << tool << ".out'\nexit " << c.status << "\n";
      std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    }
    auto got = TasklistProcesses({});
    std::string rows;
    if (got) {
      for (const Process& p : *got) rows += std::to_string(p.pid) + " " + p.name + ";";
    }
    EXPECT_EQ(got ? rows : got.error().message(), c.want);
  }
  std::ifstream args(tool + ".args");
  const std::string written((std::istreambuf_iterator<char>(args)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "/fo\ncsv\n/nh\n");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace vexlo::cli::verify::internal
