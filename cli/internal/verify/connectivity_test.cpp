/*
 * Drives the connectivity check with fake probes, a fake upload and a fake clock, so no network is
 * needed and the whole printed text can be compared exactly. The fixture builds the options, and
 * its fields steer the fake upload and record its calls. Two tests compare output and errors, and
 * the last one looks at the deadline each probe receives, which comes from the real clock.
 */
#include "cli/internal/verify/connectivity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/io/streams.h"
#include "cli/internal/verify/internal/probes.h"

namespace vexlo::cli::verify {
namespace {

using internal::kProbeTimeout;
using std::chrono::milliseconds;

// An empty error makes a probe that passes; other text becomes its failure message. The text is
// captured by value because the probe outlives this call.
Probe MakeProbe(std::string kind, std::string addr, bool advisory, std::string error = "") {
  return Probe{"p", std::move(kind), std::move(addr), advisory,
               [error](const CallContext&, const Platform&) -> Status {
                 if (error.empty()) return {};
                 return Fail(errors::New(error));
               }};
}

// A clock that moves on by `step` each time it is read.
std::function<std::chrono::steady_clock::time_point()> SteppingClock(milliseconds step) {
  // Held through a shared pointer because std::function copies its target: copies of the clock
  // then advance one common time instead of each starting again.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  return [t, step] {
    *t += step;
    return *t;
  };
}

// Options() returns callbacks that capture this, so the options must not outlive the fixture. Each
// test gets a fresh fixture, with no recorded uploads and an upload that succeeds.
class RunConnectivityTest : public ::testing::Test {
 protected:
  // Relies on quiet_ being declared before settings_: members are initialised in declaration
  // order, and the settings are built with quiet_'s streams. Swapping the two would use the
  // streams before they exist.
  RunConnectivityTest() : settings_(Settings::NewSettingsFromPath(quiet_.streams(), "")) {}

  ConnectivityOptions Options(std::vector<Probe> probes, std::string asset_id = "") {
    ConnectivityOptions o;
    o.platform = PlatformOf(*settings_);
    o.probes = std::move(probes);
    o.asset_id = std::move(asset_id);
    // The check reads the clock once before and once after a probe, so each probe appears to take
    // exactly one step, 245ms, however long it really took.
    o.now = SteppingClock(milliseconds(245));
    // Prints a line of its own, so the expected text also pins where the upload's output falls
    // between the announcement and the verdict.
    o.upload = [this](const CallContext&, base::io::Streams& out, const Platform&,
                      const std::string& id) -> Status {
      uploaded_.push_back(id);
      (void)out.Out("  uploading ...\n");
      if (upload_error_.empty()) return {};
      return Fail(errors::New(upload_error_));
    };
    return o;
  }

  base::io::CapturedStreams quiet_;
  std::unique_ptr<Settings> settings_;
  std::vector<std::string> uploaded_;
  // Read when the upload runs, not when Options() is called; empty means the upload succeeds.
  std::string upload_error_;
};

TEST_F(RunConnectivityTest, AllPassWithoutUpload) {
  base::io::CapturedStreams cs;
  auto st = RunConnectivity(
      Options({MakeProbe("HTTPS", "https://w:443", false), MakeProbe("gRPC ", "a:443", true)}),
      cs.streams());
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // The spacing is part of the check. The kind "gRPC " carries its own trailing space, hence two
  // spaces before the address in the probe line. A passed row ends in four spaces, because 245ms
  // is padded to its column and the detail is empty.
  EXPECT_EQ(cs.out(),
            "Running 2 connectivity probe(s)...\n\n"
            "  [1/2] HTTPS https://w:443 ... OK (245ms)\n"
            "  [2/2] gRPC  a:443 ... OK (245ms)\n"
            "\n"
            "RESULT  KIND   ENDPOINT       LATENCY  DETAIL\n"
            "PASS    HTTPS  https://w:443  245ms    \n"
            "PASS    gRPC   a:443          245ms    \n"
            "\n(Skipping upload probe. Pass --asset_id to include a real object upload.)\n");
  EXPECT_EQ(cs.err(), "");
  // The skip line alone would not prove that the upload was left alone; the empty record does.
  EXPECT_TRUE(uploaded_.empty());
}

TEST_F(RunConnectivityTest, FailuresWarningsAndTheUpload) {
  // Thirty lines of 10 characters make 300; the last newline is swapped for "!", so the length
  // stays 300 and the text does not end in a line break.
  std::string long_error;
  for (int i = 0; i < 30; ++i) long_error += "line " + std::to_string(i % 10) + " ..\n";
  long_error.pop_back();
  long_error += "!";
  // The table is expected to cut the detail to its first 120 characters, turn newlines into spaces
  // and add "...". Here the cut falls right after the twelfth line's newline, so a space precedes
  // the dots. The probe's own line keeps the full text, line breaks included.
  std::string table_detail = long_error.substr(0, 120);
  std::replace(table_detail.begin(), table_detail.end(), '\n', ' ');

  struct Case {
    std::string name;
    std::vector<Probe> probes;
    std::string asset_id;
    std::string upload_error;
    std::string out;
    std::string error;  // empty: success
  } cases[] = {
      {"advisory failures only warn",
       {MakeProbe("HTTPS", "https://w", false), MakeProbe("gRPC ", "a", true, "no route")},
       "",
       "",
       "Running 2 connectivity probe(s)...\n\n"
       "  [1/2] HTTPS https://w ... OK (245ms)\n"
       "  [2/2] gRPC  a ... WARN (245ms): no route\n"
       "\n"
       "RESULT  KIND   ENDPOINT   LATENCY  DETAIL\n"
       "PASS    HTTPS  https://w  245ms    \n"
       "WARN    gRPC   a          245ms    no route\n"
       "\n(Skipping upload probe. Pass --asset_id to include a real object upload.)\n",
       ""},
      {"required failures are counted",
       {MakeProbe("HTTPS", "https://w", false, "bad via"),
        MakeProbe("HTTPS", "u", false, long_error), MakeProbe("gRPC ", "a", true, "x")},
       "",
       "",
       "Running 3 connectivity probe(s)...\n\n"
       "  [1/3] HTTPS https://w ... FAIL (245ms): bad via\n"
       "  [2/3] HTTPS u ... FAIL (245ms): " +
           long_error +
           "\n"
           "  [3/3] gRPC  a ... WARN (245ms): x\n"
           "\n"
           "RESULT  KIND   ENDPOINT   LATENCY  DETAIL\n"
           "FAIL    HTTPS  https://w  245ms    bad via\n"
           "FAIL    HTTPS  u          245ms    " +
           table_detail +
           "...\n"
           "WARN    gRPC   a          245ms    x\n"
           "\n(Skipping upload probe. Pass --asset_id to include a real object upload.)\n",
       "2 required probe(s) failed"},
      {"upload passes, a required probe fails",
       {MakeProbe("HTTPS", "https://w", false, "bad via")},
       "asset-\"1\"",
       "",
       "Running 1 connectivity probe(s)...\n\n"
       "  [1/1] HTTPS https://w ... FAIL (245ms): bad via\n"
       "\n"
       "RESULT  KIND   ENDPOINT   LATENCY  DETAIL\n"
       "FAIL    HTTPS  https://w  245ms    bad via\n"
       "\nasset_id=\"asset-\\\"1\\\"\" provided; running end-to-end upload probe...\n"
       "  uploading ...\n"
       "  upload OK\n",
       "1 required probe(s) failed"},
      {"a failed upload comes first",
       {MakeProbe("HTTPS", "https://w", false, "bad via")},
       "a1",
       "<id> POST \"/v2021.05/upload\": refused",
       "Running 1 connectivity probe(s)...\n\n"
       "  [1/1] HTTPS https://w ... FAIL (245ms): bad via\n"
       "\n"
       "RESULT  KIND   ENDPOINT   LATENCY  DETAIL\n"
       "FAIL    HTTPS  https://w  245ms    bad via\n"
       "\nasset_id=\"a1\" provided; running end-to-end upload probe...\n"
       "  uploading ...\n"
       "  upload FAIL: <id> POST \"/v2021.05/upload\": refused\n",
       "upload probe failed: <id> POST \"/v2021.05/upload\": refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, as the fixture is shared by the loop and a failure text left from
    // one case would carry over to the next.
    upload_error_ = c.upload_error;
    base::io::CapturedStreams cs;
    auto st = RunConnectivity(Options(c.probes, c.asset_id), cs.streams());
    EXPECT_EQ(cs.out(), c.out);
    if (c.error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(RunConnectivityTest, EachProbeHasTenSecondsOfItsOwn) {
  std::vector<std::optional<CallContext::Clock::time_point>> deadlines;
  // Both copies of this probe capture the same vector by reference, so the run leaves one deadline
  // per probe, in order.
  Probe p{"p", "HTTPS", "x", false, [&](const CallContext& ctx, const Platform&) -> Status {
            deadlines.push_back(ctx.deadline());
            return {};
          }};
  base::io::CapturedStreams cs;
  // Read before the run for the lower bound, while the upper bound reads the clock afterwards. The
  // deadline must fall between the two, so the test does not depend on the machine's speed.
  const auto before = CallContext::Clock::now();
  ASSERT_TRUE(RunConnectivity(Options({p, p}), cs.streams()).has_value());
  ASSERT_EQ(deadlines.size(), 2u);
  for (const auto& d : deadlines) {
    ASSERT_TRUE(d.has_value());
    EXPECT_GE(*d, before + kProbeTimeout);
    EXPECT_LE(*d, CallContext::Clock::now() + kProbeTimeout);
  }
}

}  // namespace
}  // namespace vexlo::cli::verify
