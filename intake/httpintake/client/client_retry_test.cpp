// When the intake client tries again and when it does not: server errors and dropped
// connections, failed instructions, upload answers, and an ended context; and what the
// diagnostic records show of it (never a secret).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/net/testing/answer_server.h"
#include "intake/httpintake/client/client.h"
#include "intake/httpintake/client/client_test_server.h"

namespace vexlo::intake::httpintake::client {
namespace {

using base::context::CallContext;
using namespace std::chrono_literals;

// Checks which failures of the two upload steps are tried again, how long the client waits between
// tries, and what it returns and logs. The instruction request runs through the back-off schedule,
// whose waits are recorded instead of slept, while an upload to the signed URL gets one try.
// Servers are scripted per request, to refuse, drop, truncate or hold an answer. Tests that loop
// over cases clear the waits or note the log length first, so that each case sees only its own.
// Secrets planted in requests and answers are then searched for in the logs and messages.
TEST_F(ClientTest, ServerErrorsAreRetriedAndLoggedWithoutSecrets) {
  intake_.on_instructions = [&](const Recorded&, int n) {
    // n counts the instruction requests from 1: the first gets 503, the second 500, and the third
    // gets the instructions.
    if (n <= 2) return Reply{.status = n == 1 ? 503 : 500, .body = "busy"};
    return Reply{.body = ActionAnswer(UploadAction(intake_.SignedURL()))};
  };
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
  StringReader content("abc");
  Status s = client_.AddObject(CallContext(), content, kToken,
                               Meta("dir/a.zip", 3, api::File::ZIP, kPassword));
  ASSERT_TRUE(s) << s.error().message();

  std::vector<Recorded> got = intake_.Instructions();
  ASSERT_EQ(got.size(), 3u);
  // The redaction below applies to the logged copy alone; the request itself goes out whole on
  // each try.
  EXPECT_EQ(got[0].body, got[2].body) << "every try sends the same request";
  EXPECT_NE(got[0].body.find(kPassword), std::string::npos) << "the request carries the password";
  EXPECT_EQ(intake_.Uploads().size(), 1u);
  // The wait starts at 1 s and grows by the factor 1.5, so two failures cost 1000 and 1500 ms.
  EXPECT_EQ(WaitsMs(), (std::vector<long>{1000, 1500}));

  const std::string logs = NewLogs();
  // In the logged request the token's value is replaced, while the password field is missing
  // altogether; the other fields stand as they were sent.
  const std::string payload =
      R"({"asset":{"id":"REDACTED"},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
      kSha + R"("}],"size":"3"},"filePath":"dir/a.zip","format":"ZIP"}]})";
  for (auto [status, wait] : {std::pair{503, "1s"}, std::pair{500, "1.5s"}}) {
    // The pattern passes through fmt first, so {{4}} reaches the regex as {4}, and the single
    // braces take the base, the wait and the status in that order. Dots in the base and in 1.5s
    // are escaped, as they would otherwise match any character.
    const std::regex record(fmt::format(
        R"(\nW\d{{4}} [0-9:.]{{15}} +\d+ client\.cpp:\d+\] )"
        R"(httpintake\.Client\.AddObject\("dir/a\.zip", size: 3\): failed to get upload )"
        R"(instructions from {}/v2021\.05/upload, will retry in {}: <[0-9a-f-]{{36}}> POST )"
        R"("/v2021\.05/upload" response has status code {}, want 200 -- request payload: )",
        std::regex_replace(intake_.Base(), std::regex(R"([.])"), R"(\.)"),
        std::regex_replace(wait, std::regex(R"([.])"), R"(\.)"), status));
    EXPECT_TRUE(std::regex_search(logs, record)) << logs;
  }
  // One record for each of the two failed tries; the newline in the pattern shows that nothing
  // follows the payload.
  EXPECT_EQ(Count(logs, "-- request payload: " + payload + "\n"), 2) << logs;
  EXPECT_EQ(logs.find(kToken), std::string::npos) << logs;
  EXPECT_EQ(logs.find(kPassword), std::string::npos) << logs;
}

TEST_F(ClientTest, DroppedConnectionIsRetried) {
  RawHttpServer raw([](const Recorded&, int n) -> std::optional<Reply> {
    // No reply at all: the connection closes without a single byte of an answer.
    if (n == 1) return std::nullopt;
    return Reply{.body = ActionAnswer(Json{{"action", "NO_ACTION_EXCLUDED_BY_FILTER"}})};
  });
  Client client = MakeClient(raw.Base());
  StringReader content("abc");
  Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(raw.connections, 2);
  // The drop counts as a failed try and costs the first wait of the schedule, although no status
  // was ever received.
  EXPECT_EQ(WaitsMs(), (std::vector<long>{1000}));
  const std::string logs = NewLogs();
  EXPECT_NE(logs.find(R"(will retry in 1s: <)"), std::string::npos) << logs;
  EXPECT_NE(logs.find(R"(> POST "/v2021.05/upload": Empty reply from server -- request payload)"),
            std::string::npos)
      << logs;
}

// An answer whose body ends before the length its head declares is a failed try, retried as
// any other, even when what did arrive reads as whole instructions.
TEST_F(ClientTest, AnAnswerCutShortIsRetried) {
  const std::string body = ActionAnswer(Json{{"action", "NO_ACTION_EXCLUDED_BY_FILTER"}});
  // The head promises 100 bytes more than are sent before the close. The JSON inside is complete,
  // so only the length reveals the cut.
  const base::net::testing::AnswerServer::Answer cut{
      .bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 100) +
               "\r\n\r\n" + body,
      .close = true};
  const base::net::testing::AnswerServer::Answer whole{
      .bytes =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
  // The error quotes what did arrive and tells how much is missing: (size + 100) - size = 100
  // bytes.
  const std::string failure =
      "decoding JSON answer (" + body + "): transfer closed with 100 bytes remaining to read";
  struct Case {
    std::string name;
    std::vector<base::net::testing::AnswerServer::Answer> answers;
    int requests;
    std::string want;  // empty: success; else the message after the request id
  };
  // The second case sets a single answer, which the server gives to all seven requests: the first
  // try and the six retries of MaxRetries.
  const std::vector<Case> cases = {
      {"one cut answer, then a whole one", {cut, whole}, 2, ""},
      {"every answer cut", {cut}, 7, failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearWaits();
    // NewLogs() returns the earlier cases' records too, so the length before the call marks where
    // this case begins.
    const size_t logs_before = NewLogs().size();
    base::net::testing::AnswerServer server;
    server.SetAnswers(c.answers);
    Client client = MakeClient(server.Url(""));
    CountingReader content("abc");
    Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    EXPECT_EQ(server.requests(), c.requests);
    EXPECT_EQ(content.reads, 0);
    const std::string logs = NewLogs().substr(logs_before);
    EXPECT_NE(logs.find("will retry in 1s: <"), std::string::npos) << logs;
    // Holds for both cases, since even the one that ends well logs its first failure.
    EXPECT_NE(logs.find("> " + failure + " -- request payload: "), std::string::npos) << logs;
    if (c.want.empty()) {
      EXPECT_TRUE(s) << s.error().message();
      EXPECT_EQ(WaitsMs(), (std::vector<long>{1000}));
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().substr(39), c.want);
    // The schedule gives 1, 1.5, 2.25 and then about 3.4, 5.1 and 7.6 s, some 21 s together.
    // Neither the 10 s cap nor the 120 s limit is reached, so the number of retries is what ends
    // the tries.
    EXPECT_EQ(WaitsMs(), kNominalWaitsMs);
  }
}

// No status or body in this table ends the tries early: a 400 for an unknown asset is asked again
// just as a 502 is. The waits and the number of requests are therefore the same for each case, and
// only the message differs.
TEST_F(ClientTest, InstructionFailuresUseEveryTry) {
  struct Case {
    std::string name;
    Reply reply;
    std::string want;  // the message after the request id
    // Whether callers can recognise the failure with Is(ErrNoFileActions()); true only where the
    // answer decoded well but held no action.
    bool no_actions = false;
  };
  // The status is judged first: 201 and 502 fail on it although their body is valid JSON, while
  // the bodies of 200 and 400 are decoded, so a 400 can pass on the server's message. Quotes are
  // limited to 4096 bytes counted before escaping: 5000 letters leave 904, and the 5004 bytes that
  // begin with an escape character leave 908. The parser's column 73 refers to the body as
  // received, 72 bytes long, not to the shorter redacted quote.
  const std::vector<Case> cases = {
      {"unknown asset",
       {.status = 400, .body = R"({"message":"asset not found"})"},
       "returned no upload instructions: asset not found",
       true},
      {"empty list",
       {.status = 200, .body = R"({"fileActions":[]})"},
       "returned no upload instructions: ",
       true},
      {"unexpected status",
       {.status = 201, .body = "{}"},
       R"(POST "/v2021.05/upload" response has status code 201, want 200)"},
      {"server error",
       {.status = 502, .body = "{}"},
       R"(POST "/v2021.05/upload" response has status code 502, want 200)"},
      {"empty body", {.status = 200, .body = ""}, "decoding JSON answer (): [json.exception"},
      {"not JSON",
       {.status = 400, .body = "<html>"},
       "decoding JSON answer (<html>): [json.exception"},
      // The quoted answer never shows a signed URL's query, whether it was cut or invalid.
      {"an answer cut after the signed URL",
       {.status = 200,
        .body = R"({"fileActions":[{"uploadUrl":"http://127.0.0.1:1/signed?sig=s3cr3t&d=1","met)"},
       R"(decoding JSON answer ({"fileActions":[{"uploadUrl":"http://127.0.0.1:1/signed?REDACTED","met): [json.exception)"},
      {"an answer cut inside the signed URL's query",
       {.status = 200,
        .body = R"({"fileActions":[{"uploadUrl":"https://h/p?X-Goog-Signature=s3cr)"},
       R"(decoding JSON answer ({"fileActions":[{"uploadUrl":"https://h/p?REDACTED): [json.exception)"},
      {"an answer cut inside the signed URL, quoted by the parser",
       {.status = 200,
        .body = R"({"fileActions":[{"action":"UPLOAD","uploadUrl":"https://h/p?X-Sig=s3cr3t)"},
       R"(decoding JSON answer ({"fileActions":[{"action":"UPLOAD","uploadUrl":"https://h/p?REDACTED): )"
       R"([json.exception.parse_error.101] parse error at line 1, column 73: syntax error while )"
       R"(parsing value - invalid string: missing closing quote; last read: '"https://h/p?REDACTED')"},
      {"a message quoting a signed URL",
       {.status = 400, .body = R"({"message":"no upload to https://h/p?sig=s3cr3t today"})"},
       "returned no upload instructions: no upload to https://h/p?REDACTED today",
       true},
      // What the server says is quoted with its control characters escaped, and bounded.
      {"a message that would drive the terminal",
       {.status = 400, .body = R"({"message":"\u001b]0;owned\u0007\u001b[2J\tgone\r\nnext"})"},
       R"(returned no upload instructions: \x1b]0;owned\a\x1b[2J)"
       "\t"
       R"(gone\r\nnext)",
       true},
      {"a long message",
       {.status = 400, .body = R"({"message":")" + std::string(5000, 'm') + R"("})"},
       "returned no upload instructions: " + std::string(4096, 'm') + "\u2026 (904 more bytes)",
       true},
      {"a long answer that is not JSON",
       {.status = 200, .body = "\x1b[2J" + std::string(5000, ' ')},
       R"(decoding JSON answer (\x1b[2J)" + std::string(4092, ' ') +
           "\u2026 (908 more bytes)): [json.exception.parse_error.101] parse error at line 1, "
           "column 1: syntax error while parsing value - invalid literal; last read: '<U+001B>'"},
      {"a key that would drive the terminal",
       {.status = 200, .body = R"({"fileActions":[{"fields":{"\u001b[2J":5}}]})"},
       R"(decoding JSON answer ({"fileActions":[{"fields":{"\u001b[2J":5}}]}): cannot decode )"
       R"(number fields[\x1b[2J] into a string)"},
      {"an answer of the wrong form",
       {.status = 200,
        .body = R"({"fileActions":[{"uploadUrl":"https:\/\/h\/p?sig=s3cr3t","fields":5}]})"},
       R"(decoding JSON answer ({"fileActions":[{"uploadUrl":"https:\/\/h\/p?REDACTED","fields":5}]}): )"},
      {"two actions",
       {.status = 200,
        .body =
            Json{{"fileActions", Json::array({UploadAction("http://127.0.0.1:1/signed?sig=s3cr3t"),
                                              Json{{"action", "NO_ACTION_ALREADY_EXISTS"}}})}}
                .dump()},
       "returned multiple upload instructions: [{FileField:file Method:POST FilePath:ignored "
       "UploadURL:http://127.0.0.1:1/signed?REDACTED Fields:map[] Headers:map[] Action:UPLOAD} "
       "{FileField: Method: FilePath: UploadURL: Fields:map[] Headers:map[] "
       "Action:NO_ACTION_ALREADY_EXISTS}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearWaits();
    const size_t before = intake_.Instructions().size();
    const size_t logs_before = NewLogs().size();
    intake_.on_instructions = [&](const Recorded&, int) { return c.reply; };
    // Size 0 and an empty path are what make the log records below show "" and <unspecified>.
    CountingReader content("");
    Status s = client_.AddObject(CallContext(), content, kToken, Meta("", 0));
    ASSERT_FALSE(s);
    const std::string msg = s.error().message();
    EXPECT_TRUE(std::regex_search(msg, std::regex("^<[0-9a-f-]{36}> "))) << msg;
    // Only the start is compared, because some cases leave out the rest of the JSON parser's own
    // text.
    EXPECT_TRUE(msg.substr(39).starts_with(c.want)) << msg;
    EXPECT_EQ(s.error().Is(ErrNoFileActions()), c.no_actions);
    // One first try and six retries.
    EXPECT_EQ(intake_.Instructions().size(), before + 7);
    EXPECT_EQ(WaitsMs(), kNominalWaitsMs);
    EXPECT_EQ(content.reads, 0);
    const std::string logs = NewLogs().substr(logs_before);
    // A record is written only when another try follows, so seven failures leave six; the seventh
    // is returned to the caller.
    EXPECT_EQ(Count(logs, R"(] httpintake.Client.AddObject("", size: <unspecified>): )"), 6)
        << logs;
    // The planted signature must be gone from both outputs, also where the parser's own message
    // repeats the piece of text it last read.
    EXPECT_EQ(logs.find("s3cr3t"), std::string::npos) << logs;
    EXPECT_EQ(msg.find("s3cr3t"), std::string::npos) << msg;
  }
  EXPECT_TRUE(intake_.Uploads().empty());
  // The sentinel is a structured error as well, so its text has a request id to skip.
  EXPECT_EQ(ErrNoFileActions().message().substr(39), "returned no upload instructions");
}

TEST_F(ClientTest, UploadAnswersAreNotRetried) {
  struct Case {
    Reply reply;
    std::string want;  // empty: success; else the message after the request id
  };
  // How the signed URL appears in messages: the query, which carries the signature, is replaced as
  // a whole.
  const std::string shown = intake_.SignedBase() + "/signed/bucket?REDACTED";
  // Of these statuses 200, 201 and 204 count as success; a 302 is reported as a failure and its
  // Location is not followed. The quote ends at 4096 bytes, so the two-byte character right behind
  // it counts fully towards the rest: 2 + 100 = 102. For the 3 MiB body the count is a lower
  // bound, as 4096 + 1044480 is exactly 1 MiB and the remainder is not counted.
  const std::vector<Case> cases = {
      {{.status = 200}, ""},
      {{.status = 201}, ""},
      {{.status = 204}, ""},
      {{.status = 302, .body = "moved", .headers = {{"Location", "/elsewhere"}}},
       "uploading file \"up.bin\" to signed URL \"" + shown + "\" failed (status 302): moved"},
      {{.status = 399, .body = "odd"},
       "uploading file \"up.bin\" to signed URL \"" + shown + "\" failed (status 399): odd"},
      {{.status = 400, .body = "bad policy"},
       "uploading file \"up.bin\" to signed URL \"" + shown + "\" failed (status 400): bad policy"},
      {{.status = 503, .body = "backend exploded"},
       "uploading file \"up.bin\" to signed URL \"" + shown +
           "\" failed (status 503): backend exploded"},
      // The body is quoted bounded, without signed URLs' queries, its controls escaped.
      {{.status = 403,
        .body = "<Error>\x1b]0;owned\a\x1b[2J<URL>" + intake_.SignedURL() + "</URL></Error>\n"},
       "uploading file \"up.bin\" to signed URL \"" + shown + "\" failed (status 403): " +
           R"(<Error>\x1b]0;owned\a\x1b[2J<URL>)" + shown + R"(</URL></Error>\n)"},
      {{.status = 500, .body = std::string(4096, 'b') + "\xc3\xa9" + std::string(100, 'b')},
       "uploading file \"up.bin\" to signed URL \"" + shown +
           "\" failed (status 500): " + std::string(4096, 'b') + "\u2026 (102 more bytes)"},
      {{.status = 500, .body = std::string(3 << 20, 'b')},
       "uploading file \"up.bin\" to signed URL \"" + shown + "\" failed (status 500): " +
           std::string(4096, 'b') + "\u2026 (at least 1044480 more bytes)"},
  };
  // One form field has a value that must stay secret, so the log check can tell field names, which
  // are shown, from values.
  intake_.on_instructions = [&](const Recorded&, int) {
    return Reply{.body = ActionAnswer(UploadAction(
                     intake_.SignedURL(), Json{{"key", "k"}, {"x-goog-signature", "fsig"}}))};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    const size_t ups = intake_.Uploads().size();
    const size_t asks = intake_.Instructions().size();
    const size_t logs_before = NewLogs().size();
    intake_.on_upload = [&](const Recorded&, int) { return c.reply; };
    StringReader content("payload");
    Status s = client_.AddObject(CallContext(), content, kToken, Meta("up.bin", 7));
    EXPECT_EQ(intake_.Uploads().size(), ups + 1);
    // A failed upload does not go back for fresh instructions either.
    EXPECT_EQ(intake_.Instructions().size(), asks + 1);
    const std::string logs = NewLogs().substr(logs_before);
    if (c.want.empty()) {
      EXPECT_TRUE(s) << s.error().message();
      // A successful upload leaves no record at all.
      EXPECT_EQ(logs, "");
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().substr(39), c.want);
    // The record names the status and the form fields but not the server's answer, which is found
    // only in the returned error; the newline right after the list checks this.
    const std::string record = fmt::format(
        "] uploading file \"up.bin\" to signed URL \"{}\" failed (status {}), fields: [key "
        "x-goog-signature]\n",
        shown, c.reply.status);
    EXPECT_TRUE(logs.starts_with("E")) << logs;
    EXPECT_NE(logs.find(record), std::string::npos) << logs;
    EXPECT_EQ(logs.find("sig-s3cr3t"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("fsig"), std::string::npos) << "field values stay out: " << logs;
  }
  // Covers the whole table, the 503 included: the status that is retried for instructions causes
  // no wait here.
  EXPECT_TRUE(WaitsMs().empty());
}

// An ended context does not cut the schedule short. Each try fails at once with the context's
// error, and the waits between them still run, so a caller who cancels gets the answer only after
// the last one.
TEST_F(ClientTest, EndedContextFailsEveryTryStillAfterTheWaits) {
  struct Case {
    std::string name;
    bool cancel_during_first_try;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"deadline already passed", false, R"(POST "/v2021.05/upload": context deadline exceeded)"},
      {"cancelled during the first try", true, R"(POST "/v2021.05/upload": context canceled)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearWaits();
    std::mutex mu;
    std::condition_variable cv;
    // These flags, guarded by mu, order three threads: entered says that the request reached the
    // server, released lets the handler answer, and left says that the handler is done with the
    // locals it captured by reference.
    bool entered = false, released = false, left = false;
    intake_.on_instructions = [&](const Recorded&, int) {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      // Holding the answer back leaves the cancellation as the only way for the first try to end;
      // an early answer would make AddObject succeed.
      cv.wait(lock, [&] { return released; });
      left = true;
      cv.notify_all();
      return Answer("NO_ACTION_ALREADY_EXISTS");
    };
    const size_t before = intake_.Instructions().size();
    // The deadline lies one second in the past, so that case needs neither a second thread nor any
    // timing.
    CallContext ctx = c.cancel_during_first_try
                          ? CallContext().WithCancel()
                          : CallContext().WithDeadline(CallContext::Clock::now() - 1s);
    std::thread canceller;
    if (c.cancel_during_first_try) {
      canceller = std::thread([&] {
        std::unique_lock lock(mu);
        // Cancelling before the request has arrived could end the try with nothing recorded, and
        // the count of 1 below would not hold.
        cv.wait(lock, [&] { return entered; });
        ctx.Cancel();
      });
    }
    StringReader content("abc");
    Status s = client_.AddObject(ctx, content, kToken, Meta("a", 3));
    {
      std::lock_guard lock(mu);
      // Set only after AddObject has returned, so the held answer cannot have influenced its
      // result.
      released = true;
      cv.notify_all();
    }
    // Only the cancelling case started this thread; destroying it unjoined would terminate the
    // program.
    if (canceller.joinable()) canceller.join();
    {
      // The server's handler holds on to `mu` and `cv` until it has left; they end with this
      // iteration.
      std::unique_lock lock(mu);
      // With the passed deadline no request reaches the handler and left stays false, so !entered
      // is what lets this wait end.
      cv.wait(lock, [&] { return !entered || left; });
    }
    // The checks come after the join and the wait on purpose: a failed ASSERT returns from the
    // test at once and would skip both.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().substr(39), c.want);
    // The cause stays recognisable through the request wrapping, so callers can tell a
    // cancellation from a deadline.
    EXPECT_TRUE(
        s.error().Is(c.cancel_during_first_try ? errors::Canceled() : errors::DeadlineExceeded()));
    EXPECT_EQ(WaitsMs(), kNominalWaitsMs) << "the waits do not watch the context";
    // Tries made after the context has ended send nothing: the cancelled case shows just its first
    // request, the passed deadline none.
    EXPECT_EQ(intake_.Instructions().size(), before + (c.cancel_during_first_try ? 1 : 0));
  }
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client
