// `auth logout` over a platform of its own: what is cleared, and what a failure leaves said.
#include "cli/internal/auth/logout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexlo::cli::auth {
namespace {

// Runs RunLogout once with a save step that succeeds and once with one that fails; the success
// line may appear only in the first case.
TEST(RunLogout, ClearsTheCredentialsAndSaysSoOnlyWhenThatWorked) {
  struct Case {
    std::string save_error;  // empty: the credentials are saved
    std::string out, error;
  };
  const Case kCases[] = {
      {"", "Logged out successfully\n", ""},
      {"write credentials: disk full", "", "write credentials: disk full"},
  };
  for (const Case& c : kCases) {
    // Stays without a value unless the save step runs, which tells a skipped call from one made
    // with empty credentials.
    std::optional<DefaultCredentials> saved;
    // An empty config_dir makes RunLogout skip the removal of files, so the save step alone
    // decides the result.
    const LogoutOptions opts{
        .platform = {
            .set_default_credentials = [&](DefaultCredentials creds) -> Status {
              saved = std::move(creds);
              if (c.save_error.empty()) return {};
              return Fail(errors::New(c.save_error));
            },
            .config_dir = [] { return std::string(); },
        }};
    base::io::CapturedStreams cs;
    Status st = RunLogout(opts, cs.streams());
    ASSERT_TRUE(saved.has_value()) << c.save_error;
    EXPECT_EQ(saved->auth_token, "");
    EXPECT_EQ(saved->user_id, "");
    EXPECT_EQ(saved->organization_id, "");
    EXPECT_EQ(cs.out(), c.out);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, hence error() is not
      // asked of a good status.
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace vexlo::cli::auth
