/*
 * Pins the entries of the product catalog and checks how FindProducts matches them against a
 * process list and a set of existing paths. The first test reads entries by their place in the
 * catalog, so an inserted or moved entry shifts the numbers it uses. The other two pass the real
 * catalog with a hand-made process list and an `exists` callback backed by a std::set. They read
 * the results by index, so the order of the results is checked too.
 */
#include "cli/internal/verify/internal/catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace vexlo::cli::verify::internal {

namespace {

// Numbers start at 1, so Entry(14) is index 13. Zero wraps round to the largest size_t and makes
// at() throw, as a number past the end does.
const Brand& Entry(size_t number) { return Catalog().at(number - 1); }

TEST(Catalog, HoldsTheProductsInReportOrder) {
  ASSERT_EQ(Catalog().size(), 19u);
  size_t edr = 0;
  // The comparison adds 0 or 1, so the sum is a count; 13 of 19 leaves six entries in other
  // categories.
  for (const Brand& b : Catalog()) edr += b.category == "EDR / AV";
  EXPECT_EQ(edr, 13u);
  EXPECT_EQ(Entry(1).name, "CrowdStrike Falcon");
  EXPECT_EQ(Entry(14).name, "Cloudflare WARP");
  EXPECT_EQ(Entry(14).category, "Zero Trust / Proxy");
  EXPECT_EQ(Entry(19).name, "Fortinet FortiClient");
  EXPECT_EQ(Entry(3).paths.at("windows"),
            std::vector<std::string>{"C:\\ProgramData\\Microsoft\\Windows Defender"});
  EXPECT_EQ(Entry(4).processes.at("windows").back(), "cb.exe");
  // Lists a product does not have are absent keys.
  EXPECT_EQ(Entry(12).processes.count("linux"), 0u);
  EXPECT_EQ(Entry(12).processes.count("darwin"), 0u);
  EXPECT_EQ(Entry(10).paths.count("darwin"), 0u);
  EXPECT_EQ(Entry(17).paths.at("darwin"),
            (std::vector<std::string>{"/opt/cisco/secureclient", "/Applications/Cisco"}));
  // at() throws on an absent key, so each product must have both Windows lists, and neither may be
  // empty.
  for (const Brand& b : Catalog()) {
    EXPECT_FALSE(b.processes.at("windows").empty()) << b.name;
    EXPECT_FALSE(b.paths.at("windows").empty()) << b.name;
  }
}

TEST(FindProducts, ByProcessAndPath) {
  // /opt/CrowdStrike is a decoy: it exists for the callback but must not bring up a product when
  // the system is "windows".
  const std::set<std::string> existing = {"C:\\ProgramData\\Microsoft\\Windows Defender",
                                          "C:\\Program Files\\Zscaler", "/opt/CrowdStrike"};
  auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  // Matching ignores case and accepts a name inside a longer one: "MYcb.EXE" counts for cb.exe.
  const std::vector<Process> processes = {
      {4012, "MsMpEng.exe"}, {7, "MYcb.EXE"},       {8, "svchost.exe"},
      {9, "mssense.exe"},    {10, "falcon-sensor"}, {11, "RepMgr.exe (cb.exe)"},
  };
  auto found = FindProducts(Catalog(), processes, exists, "windows");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].brand->name, "Microsoft Defender for Endpoint");
  // Ids keep the order of the process list and are not sorted, hence 4012 before 9.
  EXPECT_EQ(found[0].runningPIDs, (std::vector<int64_t>{4012, 9}));
  EXPECT_EQ(found[0].foundPaths,
            std::vector<std::string>{"C:\\ProgramData\\Microsoft\\Windows Defender"});
  EXPECT_EQ(found[1].brand->name, "VMware Carbon Black");
  // One id per process even when it matches two names.
  EXPECT_EQ(found[1].runningPIDs, (std::vector<int64_t>{7, 11}));
  EXPECT_TRUE(found[1].foundPaths.empty());
  EXPECT_EQ(found[2].brand->name, "Zscaler Client Connector");
  // An existing path is enough for a product to be found, with no process running.
  EXPECT_TRUE(found[2].runningPIDs.empty());
  // Only the Windows lists are looked at.
  for (const auto& f : found) EXPECT_NE(f.brand->name, "CrowdStrike Falcon");
}

// On Linux the "linux" lists are the ones looked at, process names and install paths.
TEST(FindProducts, TheListsOfTheSystemItRunsOn) {
  // The FindProducts call below names no system, so its expectations hold only while the default
  // is Linux.
  EXPECT_EQ(kCheckedOS, "linux");
  // Here the Windows path and MsMpEng.exe are the decoys: Defender is found by its Linux path
  // alone.
  const std::set<std::string> existing = {"C:\\ProgramData\\Microsoft\\Windows Defender",
                                          "/opt/microsoft/mdatp", "/var/lib/cloudflare-warp"};
  auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  const std::vector<Process> processes = {
      {4012, "MsMpEng.exe"}, {10, "falcon-sensor"}, {11, "FALCONCTL"},
      {12, "bash"},          {13, "kesl-service"},
  };
  auto found = FindProducts(Catalog(), processes, exists);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].brand->name, "CrowdStrike Falcon");
  EXPECT_EQ(found[0].runningPIDs, (std::vector<int64_t>{10, 11}));
  EXPECT_TRUE(found[0].foundPaths.empty());
  EXPECT_EQ(found[1].brand->name, "Microsoft Defender for Endpoint");
  EXPECT_TRUE(found[1].runningPIDs.empty());
  EXPECT_EQ(found[1].foundPaths, std::vector<std::string>{"/opt/microsoft/mdatp"});
  EXPECT_EQ(found[2].brand->name, "Kaspersky");
  EXPECT_EQ(found[2].runningPIDs, std::vector<int64_t>{13});
  EXPECT_EQ(found[3].brand->name, "Cloudflare WARP");
  EXPECT_EQ(found[3].foundPaths, std::vector<std::string>{"/var/lib/cloudflare-warp"});
}

}  // namespace
}  // namespace vexlo::cli::verify::internal
