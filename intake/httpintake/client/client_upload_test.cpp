// Upload instructions the intake client refuses to follow (header and method injection,
// headers it owns), and failures of the upload itself: transport, content.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "intake/httpintake/client/client.h"
#include "intake/httpintake/client/client_test_server.h"
#include "tests/util.h"

namespace vexlo::intake::httpintake::client {
namespace {

using base::context::CallContext;

// Each case puts one bad header or method into otherwise normal upload instructions. The client
// must refuse while building the upload request, before it reads any content or contacts the
// upload URL.
TEST_F(ClientTest, UnsafeUploadInstructionsFailTheFile) {
  struct Case {
    std::string name;
    Json headers;
    std::string method;
    std::string want;  // the message after the request id
  };
  // Names the client owns are matched without regard to case ("content-length", "CONNECTION"), and
  // the message repeats them as they were spelled. The expected texts are raw strings, so \r\n in
  // them means the four escaped characters, not a real line break. The NUL value passes its
  // length, 3, because a plain literal would end after "v".
  const std::vector<Case> cases = {
      {"CR LF in a header name", Json{{"X-A\r\nX-B", "1"}}, "POST",
       R"(creating upload request: header name "X-A\r\nX-B" is not a valid HTTP token)"},
      {"blank in a header name", Json{{"Bad Name", "1"}}, "POST",
       R"(creating upload request: header name "Bad Name" is not a valid HTTP token)"},
      {"empty header name", Json{{"", "1"}}, "POST",
       R"(creating upload request: header name "" is not a valid HTTP token)"},
      {"CR LF in a value", Json{{"X-A", "v\r\nInjected: 1"}}, "POST",
       R"(creating upload request: the value of header "X-A" holds a CR, LF or NUL character)"},
      {"NUL in a value", Json{{"X-A", std::string("v\0w", 3)}}, "POST",
       R"(creating upload request: the value of header "X-A" holds a CR, LF or NUL character)"},
      {"Host", Json{{"Host", "evil.example"}}, "POST",
       R"(creating upload request: header "Host" cannot be set by upload instructions)"},
      {"Content-Length", Json{{"content-length", "1"}}, "POST",
       R"(creating upload request: header "content-length" cannot be set by upload instructions)"},
      {"Transfer-Encoding", Json{{"Transfer-Encoding", "identity"}}, "POST",
       R"(creating upload request: header "Transfer-Encoding" cannot be set by upload instructions)"},
      {"Connection", Json{{"CONNECTION", "close"}}, "POST",
       R"(creating upload request: header "CONNECTION" cannot be set by upload instructions)"},
      {"method with a blank", Json::object(), "PO ST",
       R"(creating upload request: method "PO ST" is not a valid HTTP method)"},
      {"method with CR LF", Json::object(), "POST /x HTTP/1.1\r\nHost: y\r\n",
       R"(creating upload request: method "POST /x HTTP/1.1\r\nHost: y\r\n" is not a valid HTTP method)"},
      {"empty method", Json::object(), "",
       R"(creating upload request: method "" is not a valid HTTP method)"},
  };
  // The upload would succeed if it were sent, so a client that followed a bad instruction would
  // not fail for some other reason.
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intake_.on_instructions = [&](const Recorded&, int) {
      return Reply{.body = ActionAnswer(
                       UploadAction(intake_.SignedURL(), Json::object(), c.headers, c.method))};
    };
    CountingReader content("abc");
    Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
    ASSERT_FALSE(s);
    // The first 39 characters hold the request id; the text after them is compared in full.
    EXPECT_EQ(s.error().message().substr(39), c.want);
    EXPECT_EQ(content.reads, 0);
  }
  // One check after the loop covers the whole table: no case may have reached the upload handler.
  EXPECT_TRUE(intake_.Uploads().empty());
}

// The query of a signed URL is a secret. However the upload fails, the error and the logs may show
// the URL only with its query replaced, as in "/signed?sig=s3cr3t" becoming "/signed?REDACTED".
TEST_F(ClientTest, UploadTransportFailures) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(tests::ClosedPort());

  struct Case {
    std::string name;
    std::string url;
    // Only the start is fixed; the cause that follows is just checked to be there.
    std::string want_prefix;  // the message after the request id
  };
  // The first two URLs parse and fail in the transfer, so their message starts with "uploading".
  // The third fails earlier, while the request is created, and has another prefix.
  const std::vector<Case> cases = {
      {"nobody listens", closed + "/signed?sig=s3cr3t",
       "uploading file \"a\" to signed URL \"" + closed + "/signed?REDACTED\": "},
      {"file scheme", "file:///etc/passwd?sig=s3cr3t",
       "uploading file \"a\" to signed URL \"file:///etc/passwd?REDACTED\": "},
      {"not a URL", "::nope::?sig=s3cr3t",
       "creating upload request: parse \"::nope::?REDACTED\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log text grows from case to case; this length marks where the output of the current one
    // begins.
    const size_t logs_before = NewLogs().size();
    intake_.on_instructions = [&](const Recorded&, int) {
      return Reply{.body = ActionAnswer(UploadAction(c.url))};
    };
    StringReader content("abc");
    Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
    ASSERT_FALSE(s);
    const std::string msg = s.error().message();
    EXPECT_TRUE(msg.substr(39).starts_with(c.want_prefix)) << msg;
    EXPECT_GT(msg.size(), 39 + c.want_prefix.size()) << "the cause follows: " << msg;
    // The whole message is searched, since the cause at its end could quote the URL too.
    EXPECT_EQ(msg.find("s3cr3t"), std::string::npos) << msg;
    const std::string logs = NewLogs().substr(logs_before);
    EXPECT_EQ(logs.find("s3cr3t"), std::string::npos) << logs;
    if (c.want_prefix.starts_with("uploading")) {
      EXPECT_NE(logs.find("] " + c.want_prefix), std::string::npos) << logs;
    }
  }
  // A failed upload is not retried after a wait, in any of the three cases.
  EXPECT_TRUE(WaitsMs().empty());
}

TEST_F(ClientTest, ContentReadErrorFailsTheUpload) {
  intake_.on_instructions = [&](const Recorded&, int) {
    return Reply{.body = ActionAnswer(UploadAction(intake_.SignedURL()))};
  };
  // The server is ready to accept the upload, so the failure can come only from reading the
  // content.
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
  FailingReader content;
  Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
  ASSERT_FALSE(s);
  // The reader's own error has to come out as the cause, in place of libcurl's text for an aborted
  // read.
  EXPECT_EQ(s.error().message().substr(39), "uploading file \"a\" to signed URL \"" +
                                                intake_.SignedBase() +
                                                "/signed/bucket?REDACTED\": disk on fire");
  // A single request for instructions shows that the client did not start over after the read
  // error.
  EXPECT_EQ(intake_.Instructions().size(), 1u);
}

// The content of an upload that goes again on a new connection is read again from where it
// started.
TEST(Readers, RewoundTheyReadTheSameAgain) {
  // The 4-byte buffer forces several reads: the 12 bytes of "some content" take three, and a
  // fourth returns 0 and ends the loop. An error ends it too, leaving a short text that fails the
  // comparison.
  auto read_all = [](Reader& r) {
    std::string out;
    char buf[4];
    for (Result<size_t> got; (got = r.Read(buf, sizeof buf)) && *got > 0;) out.append(buf, *got);
    return out;
  };
  StringReader string("some content");
  EXPECT_EQ(read_all(string), "some content");
  ASSERT_TRUE(string.Rewind());
  EXPECT_EQ(read_all(string), "some content");

  std::istringstream in("skip, then the content");
  in.ignore(6);  // the reader starts where the stream stands
  IstreamReader stream(in);
  EXPECT_EQ(read_all(stream), "then the content");
  // The stream has been read to its end by now. Rewind must return to offset 6, behind "skip, ",
  // and not to the start of the stream.
  ASSERT_TRUE(stream.Rewind());
  EXPECT_EQ(read_all(stream), "then the content");

  // A reader that cannot go back has to say so, or a repeated upload would send the wrong bytes.
  CountingReader cannot("abc");
  Status rewound = cannot.Rewind();
  ASSERT_FALSE(rewound);
  EXPECT_EQ(rewound.error().message(), "the content cannot be read again");
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client
