// The fake's HTTP side: the HTTP intake driven as vexlo drives it, the web page, and TLS
// next to plaintext on the same ports.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "intake/httpintake/api/intake.pb.h"
#include "shared-frontend/webapi/objects.grpc.pb.h"
#include "shared-frontend/webapi/query.grpc.pb.h"
#include "shared-frontend/webapi/user.grpc.pb.h"
#include "tests/fake_platform/core.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/fake_platform/test_clients.h"

namespace vexlo::tests::fake_platform {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
namespace http = ::dravenlok::corumbel::intake::http::api;
using testing::AssetAt;
using testing::Ctx;
using testing::Http;
using testing::Plaintext;

// The HTTP intake, driven as vexlo drives it.
class HttpIntakeTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture object, so uploads, filters and recorded requests don't carry
  // over from one test to the next. A failed ASSERT here makes gtest skip the test body, so no
  // test goes on to use a null fake_.
  void SetUp() override {
    auto f = FakePlatform::Start({});
    ASSERT_TRUE(f);
    fake_ = std::move(*f);
    fake_->Update([](State& s) {
      // The announcements in these tests name the asset by "up-a", not by "asset-a". The asset's
      // environment, "env-1", is the one a stored upload is later expected to be seen in.
      s.environments.push_back(EnvironmentNamed("env-1", "prod"));
      s.assets.push_back(AssetAt("asset-a", "up-a", "alpha", "env-1", "2024-01-01T00:00:00Z"));
    });
  }

  // Builds the announcement for one file. The sha256 and size come from content, so a test
  // provokes a mismatch by announcing one content and sending another. Size is a quoted string,
  // the form protobuf's JSON mapping gives 64-bit integers: "abc" is announced as "size":"3". The
  // arguments are pasted in without JSON escaping, so asset and path must not hold quotes or
  // backslashes.
  static std::string UploadRequest(const std::string& asset, const std::string& content,
                                   const std::string& path = "a.bin") {
    return R"({"asset":{"id":")" + asset +
           R"("},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
           HexDigest("sha256", content) + R"("}],"size":")" + std::to_string(content.size()) +
           R"("},"filePath":")" + path + R"(","password":"pw"}]})";
  }

  // Returns the raw answer, whatever its status, so the same helper serves accepted, refused and
  // faulted announcements. A caller that expects a file action passes the result on to Action.
  testing::HttpResult Announce(const std::string& body,
                               const std::string& type = "application/json") {
    return Http({.url = fake_->HttpIntakeUrl() + "/v2021.05/upload",
                 .method = "POST",
                 .body = body,
                 .headers = {"Content-Type: " + type}});
  }

  // The single file action of a 200 answer.
  static http::FileAction Action(const testing::HttpResult& r) {
    // EXPECT is used because gtest's ASSERT macros can't return from a function that has a result.
    // After a bad answer the caller gets a default FileAction and its own checks fail, instead of
    // an out-of-range read here.
    http::ObjectIntakeResponse resp;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(r.body, &resp).ok()) << r.body;
    EXPECT_EQ(resp.file_actions_size(), 1);
    return resp.file_actions_size() == 1 ? resp.file_actions(0) : http::FileAction{};
  }

  // The form as vexlo writes it: the fields, then the file part.
  static testing::HttpResult Upload(const http::FileAction& a, const std::string& content,
                                    std::vector<std::string> drop = {}, size_t piece = 0) {
    // With the leading CRLF and two dashes, the delimiter that ends the content is 64 bytes long.
    // The piece sizes in StoresContentWhateverPiecesItArrivesIn are chosen around that number.
    const std::string b = std::string(60, 'b');
    std::string form;
    // The fields are a protobuf map, so their order on the wire is unspecified and no test may
    // depend on it. A name in drop leaves out the form field of that name here and the header of
    // that name below.
    for (const auto& [k, v] : a.fields()) {
      if (std::find(drop.begin(), drop.end(), k) != drop.end()) continue;
      form +=
          "--" + b + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    }
    // The literal puts two backslashes on the wire, an escaped one inside the quoted file name,
    // and the fake is expected to record the name with one. The CRLF after content belongs to the
    // closing delimiter, so it must not be counted in the size or the hash, even when content is
    // empty.
    form += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + a.file_field() +
            "\"; filename=\"dir\\\\a.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
            content + "\r\n--" + b + "--\r\n";
    std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" + b};
    for (const auto& [k, v] : a.headers())
      if (std::find(drop.begin(), drop.end(), k) == drop.end()) headers.push_back(k + ": " + v);
    // The body goes out chunked, so no Content-Length tells the fake in advance how much content
    // to expect. A size mismatch can show only from the bytes themselves.
    return Http({.url = a.upload_url(),
                 .method = "POST",
                 .body = form,
                 .headers = headers,
                 .chunked = true,
                 .piece = piece});
  }

  std::unique_ptr<FakePlatform> fake_;
};

TEST_F(HttpIntakeTest, TakesAnAnnouncedUploadThroughTheSignedUrl) {
  const std::string content = "some file content";
  auto announced = Announce(UploadRequest("up-a", content));
  ASSERT_EQ(announced.status, 200) << announced.body;
  http::FileAction a = Action(announced);
  EXPECT_EQ(a.action(), http::FileAction::UPLOAD);
  EXPECT_EQ(a.method(), http::FileAction::POST);
  EXPECT_EQ(a.file_path(), "a.bin");
  EXPECT_TRUE(a.upload_url().starts_with(fake_->HttpIntakeUrl() + "/signed-upload/"));
  // Action parses enum names and numbers alike, so the raw JSON is checked too: the action has to
  // be written by name.
  EXPECT_EQ(nlohmann::json::parse(announced.body)["fileActions"][0]["action"], "UPLOAD");

  auto uploaded = Upload(a, content);
  EXPECT_EQ(uploaded.status, 204) << uploaded.body;
  State s = fake_->Snapshot();
  ASSERT_EQ(s.objects.size(), 1u);
  EXPECT_EQ(s.objects[0].content, content);
  // The upload itself carries no environment. "env-1" is reached through the announced asset,
  // "up-a".
  EXPECT_EQ(s.objects[0].meta.environment_first_seen(0).environment_id().id(), "env-1");
  ASSERT_EQ(s.uploads.size(), 1u);
  EXPECT_EQ(s.uploads[0].form_file_name, "dir\\a.bin");
  EXPECT_EQ(s.uploads[0].announced.password, "pw");
  EXPECT_EQ(s.uploads[0].announced.format, "RAW");
  std::vector<std::string> parts = s.uploads[0].part_names;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts.back(), "file");  // the fields come in any order, the content last
  // Sorts all but the last part, because only the fields vary in order. The exact comparison that
  // follows then proves that just the fields "key" and "policy" came before the file.
  std::sort(parts.begin(), parts.end() - 1);
  EXPECT_EQ(parts, (std::vector<std::string>{"key", "policy", "file"}));
  EXPECT_TRUE(s.pending_uploads.empty());

  // Used once only.
  EXPECT_EQ(Upload(a, content).status, 403);
  // Known now.
  EXPECT_EQ(Action(Announce(UploadRequest("up-a", content))).action(),
            http::FileAction::NO_ACTION_ALREADY_EXISTS);

  // The four steps are the announcement, the upload, the refused second upload and the second
  // announcement, so a refused request is recorded as well.
  auto steps = fake_->Requests();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].method, kUploadStep);
  EXPECT_EQ(steps[0].listener, kHttpIntake);
  EXPECT_EQ(steps[0].Metadata("content-type"), "application/json");
  ASSERT_NE(steps[0].As<http::ObjectIntakeRequest>(), nullptr);
  EXPECT_EQ(steps[0].As<http::ObjectIntakeRequest>()->asset().id(), "up-a");
  EXPECT_EQ(steps[1].method, kSignedUploadStep);
  // The signed upload's record leaves its body empty. The content has to be read from objects in
  // the snapshot.
  EXPECT_TRUE(steps[1].body.empty());
}

TEST_F(HttpIntakeTest, StoresContentWhateverPiecesItArrivesIn) {
  // Bytes that begin the form's boundary, or all of it but one byte, inside the content.
  const std::string b(60, 'b');
  // Near misses for a parser that looks for the delimiter across reads. The first has 59 of the 60
  // boundary bytes and then an x. The part with two CRs needs the match to start again at the
  // second CR, and the last holds 59 bytes followed by CRLF and two dashes. Each must come back as
  // content.
  const std::string tricky = "\r\n--" + b.substr(1) + "x\r\n-\r\n--" + b.substr(0, 30) +
                             "\r\r\n--" + b.substr(0, 59) + "\r\n" + "--";
  std::string large;
  // Every number is followed by the first four bytes of the delimiter, so more than 3 MiB of
  // content keeps starting a match that must be given up without losing a byte.
  for (int i = 0; large.size() < (3 << 20); ++i) large += std::to_string(i * 7919) + "\r\n--";
  struct Case {
    std::string name;
    std::string content;
    size_t piece;
  } cases[] = {
      {"one byte at a time", tricky, 1},
      {"three bytes", tricky + "3", 3},
      {"a boundary's length", tricky + "64", 64},
      {"a boundary's length and one", tricky + "65", 65},
      {"empty content", "", 5},
      {"large", large, 0},
      {"large, odd pieces", large + "odd", 40001},
  };
  // All cases share one fake, so their contents have to differ, hence suffixes such as "3" and
  // "64". Content that is already stored would be answered with NO_ACTION_ALREADY_EXISTS and get
  // no upload URL. The object just stored is the last in the list.
  for (const auto& c : cases) {
    auto r = Upload(Action(Announce(UploadRequest("up-a", c.content))), c.content, {}, c.piece);
    EXPECT_EQ(r.status, 204) << c.name << ": " << r.body;
    State s = fake_->Snapshot();
    ASSERT_FALSE(s.objects.empty()) << c.name;
    const StoredObject& o = s.objects.back();
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(o.content == c.content) << c.name;
    EXPECT_EQ(o.meta.sha256(), HexDigest("sha256", c.content)) << c.name;
    EXPECT_EQ(o.meta.sha1(), HexDigest("sha1", c.content)) << c.name;
    EXPECT_EQ(o.meta.md5(), HexDigest("md5", c.content)) << c.name;
    EXPECT_EQ(o.meta.size(), static_cast<int64_t>(c.content.size())) << c.name;
  }
}

// A large upload is kept in an in-memory file: it is checked against what was announced as
// a small one is, and GetObject streams it back from the file.
TEST_F(HttpIntakeTest, KeepsALargeUploadInAFileAndServesIt) {
  std::string content;
  // Stops just past 9 MiB. The numbers keep changing, so a lost, repeated or swapped block changes
  // the content, which a run of one byte might hide.
  for (uint64_t i = 0; content.size() < (9 << 20); ++i) content += std::to_string(i * 104729) + ";";
  const std::string error = "content does not match the announced sha256 and size";
  // The order matters: the matching upload comes last, because once it is stored the next
  // announcement of the same content would bring no upload URL. The changed byte keeps the size
  // equal, so only the hash can catch it, while the other two bad cases are off by a single byte.
  struct Case {
    std::string name;
    std::string sent;
    int status;
    std::string body;
  } cases[] = {
      {"one byte more", content + "x", 400, error},
      {"one byte less", content.substr(0, content.size() - 1), 400, error},
      {"one byte changed", "X" + content.substr(1), 400, error},
      {"as announced", content, 204, ""},
  };
  fake_->Update([](State& st) { st.users["tok"] = UserWithIds("user-1", "org-1"); });
  for (const auto& c : cases) {
    // Pieces of 65537 bytes, one more than 64 KiB, keep the reads from lining up with power-of-two
    // buffers.
    auto r = Upload(Action(Announce(UploadRequest("up-a", content))), c.sent, {}, 65537);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  // The answer did not wait for the MD5 and SHA-1, but no call sees the object without them.
  {
    // This query is the first call after the uploads, before any Snapshot, and it searches by MD5.
    // It can find the object only if the fake has finished that hash before answering.
    fe::QueryObjectsRequest query;
    query.add_object_env_ids()->set_id("env-1");
    query.set_query(HexDigest("md5", content));
    fe::QueryObjectsResponse found;
    auto ctx = Ctx();
    ASSERT_TRUE(fe::Query::NewStub(Plaintext(fake_->FrontendAddress()))
                    ->QueryObjects(ctx.get(), query, &found)
                    .ok());
    ASSERT_EQ(found.objects_size(), 1);
    EXPECT_EQ(found.objects(0).sha1(), HexDigest("sha1", content));
  }
  State s = fake_->Snapshot();
  ASSERT_EQ(s.objects.size(), 1u);
  // The size is compared first because it gives a short, readable failure. The comparison of the
  // bytes reports only true or false.
  EXPECT_EQ(s.objects[0].content.size(), content.size());
  EXPECT_TRUE(s.objects[0].content == content);
  EXPECT_EQ(s.objects[0].meta.md5(), HexDigest("md5", content));
  EXPECT_EQ(s.objects[0].meta.sha1(), HexDigest("sha1", content));

  auto objects = fe::Objects::NewStub(Plaintext(fake_->FrontendAddress()));
  fe::EnvironmentObjectId req;
  req.set_sha256(s.objects[0].meta.sha256());
  auto ctx = Ctx();
  auto reader = objects->GetObject(ctx.get(), req);
  std::string got;
  // Read returns false both at the end of the stream and on an error. Only Finish, called after
  // the loop, tells the two apart.
  for (fe::ObjectChunk c; reader->Read(&c);) got += c.data();
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_TRUE(got == content) << got.size();
}

TEST_F(HttpIntakeTest, RefusesBadUploads) {
  const std::string content = "abc";
  // The filter matches one hash, that of "excluded", so the announcements of "abc" further down
  // are unaffected by it.
  fake_->Update([&](State& s) {
    model::Filter f;
    f.mutable_env_id()->set_id("env-1");
    f.set_filter("sha256 == \"" + HexDigest("sha256", "excluded") + "\"");
    s.filters.push_back(f);
  });
  EXPECT_EQ(Action(Announce(UploadRequest("up-a", "excluded"))).action(),
            http::FileAction::NO_ACTION_EXCLUDED_BY_FILTER);

  // Messages are compared by their beginning, since the text after "invalid upload request: "
  // gives details that the test does not pin down. The last case sends a valid body, so only its
  // content type can be the cause of the 415.
  struct AnnounceCase {
    std::string body;
    std::string type;
    int status;
    std::string message;
  } announce_cases[] = {
      {UploadRequest("up-x", content), "application/json", 400, "unknown asset \"up-x\""},
      {R"({"asset":{"id":"up-a"}})", "application/json", 400, "the request announces no file"},
      {"", "application/json", 400, "invalid upload request: "},
      {UploadRequest("up-a", content), "text/plain", 415, "Content-Type must be application/json"},
  };
  for (const auto& c : announce_cases) {
    auto r = Announce(c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.body;
    auto message = nlohmann::json::parse(r.body)["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }

  // "abd" has the announced size of 3 but another hash, while "abcd" and "ab" differ in size too.
  // The last two cases send the right content and leave out one thing the answer told the client
  // to send, so the error must name that field or header.
  struct UploadCase {
    std::string name;
    std::string content;
    std::vector<std::string> drop;
    std::string error;
  } upload_cases[] = {
      {"other content", "abd", {}, "content does not match the announced sha256 and size"},
      {"longer content", "abcd", {}, "content does not match the announced sha256 and size"},
      {"shorter content", "ab", {}, "content does not match the announced sha256 and size"},
      {"missing field", content, {"policy"}, "form field \"policy\" missing or changed"},
      {"missing header",
       content,
       {"x-fake-upload-id"},
       "missing or changed header x-fake-upload-id"},
  };
  for (const auto& c : upload_cases) {
    // Every case announces again to get its own upload URL. This works because a refused upload
    // stores nothing, so "abc" is still unknown to the fake the next time round.
    http::FileAction a = Action(Announce(UploadRequest("up-a", content)));
    auto r = Upload(a, c.content, c.drop);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, c.error) << c.name;
  }
  EXPECT_TRUE(fake_->Snapshot().objects.empty());
}

TEST_F(HttpIntakeTest, InjectsFaultsIntoHttpSteps) {
  const std::string body = UploadRequest("up-a", "abc");
  // code is what curl reports and status what the server answered. A dropped connection has no
  // answer at all, so its status stays 0, while an HTTP error such as 429 is still CURLE_OK.
  struct Case {
    std::string name;
    Fault fault;
    CURLcode code;
    long status;
    std::string header;
  } cases[] = {
      {"429", Fault{.http_status = 429, .http_body = "{\"message\":\"later\"}"}, CURLE_OK, 429, ""},
      {"500", Fault{.http_status = 500}, CURLE_OK, 500, ""},
      {"503", Fault{.http_status = 503}, CURLE_OK, 503, ""},
      {"302", Fault{.http_status = 302, .http_headers = {{"Location", "/elsewhere"}}}, CURLE_OK,
       302, "Location: /elsewhere"},
      {"dropped connection", Fault{.delivery = {.drop_connection = true}}, CURLE_GOT_NOTHING, 0,
       ""},
      {"slow body",
       Fault{.delivery = {.body_interval = std::chrono::milliseconds(1), .body_piece = 7}},
       CURLE_OK, 200, ""},
      {"closed as announced", Fault{.delivery = {.close_announced = true}}, CURLE_OK, 200,
       "Connection: close"},
  };
  for (const auto& c : cases) {
    fake_->AddFault(kUploadStep, Fault(c.fault));
    auto r = Announce(body);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.header.empty()) {
      EXPECT_TRUE(r.HasHeader(c.header)) << c.name;
    }
    if (c.name == "429") {
      EXPECT_EQ(r.body, "{\"message\":\"later\"}");
    }
    if (c.name == "slow body") {
      // The answer arrives 7 bytes at a time, so parsing it proves that the pieces add up to the
      // complete JSON.
      EXPECT_EQ(Action(r).action(), http::FileAction::UPLOAD);
    }
    // Removes whatever is left of this fault, so that the next case meets only its own.
    fake_->ClearFaults();
  }

  // Faults that outlast the caller's patience.
  struct Slow {
    std::string name;
    Fault fault;
  } slow[] = {{"delay", Fault{.delivery = {.delay = std::chrono::seconds(30)}}},
              {"stalled body", Fault{.delivery = {.stall_body = true}}}};
  for (const auto& c : slow) {
    fake_->AddFault(kUploadStep, Fault(c.fault));
    // Calls Http directly because Announce has no timeout parameter. The 300 ms limit is far below
    // the 30 s delay, so the test ends quickly and the timeout is sure to come from the client.
    auto r = Http({.url = fake_->HttpIntakeUrl() + "/v2021.05/upload",
                   .method = "POST",
                   .body = body,
                   .headers = {"Content-Type: application/json"},
                   .timeout_ms = 300});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT) << c.name;
    fake_->ClearFaults();
  }
  // Seven cases from the first table and two from the second make nine. The dropped and timed-out
  // requests are among them, although their callers never got a full answer.
  EXPECT_EQ(fake_->Requests(kUploadStep).size(), 9u);  // faulted requests are recorded too
}

TEST(FakePlatformDiscard, DrainsUploadsAndKeepsNothing) {
  Options o;
  // With this option the content is neither parsed nor compared with the announcement, yet the
  // client still goes through both steps and sees success.
  o.discard_uploads = true;
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake);
  (*fake)->Update([](State& s) {
    s.environments.push_back(EnvironmentNamed("env-1", "prod"));
    s.assets.push_back(AssetAt("asset-a", "up-a", "alpha", "env-1", "2024-01-01T00:00:00Z"));
  });
  const std::string b(20, 'b');
  const std::string content(1 << 20, 'd');
  std::string request =
      R"({"asset":{"id":"up-a"},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
      HexDigest("sha256", content) + R"("}],"size":")" + std::to_string(content.size()) +
      R"("},"filePath":"a.bin"}]})";
  auto announced = Http({.url = (*fake)->HttpIntakeUrl() + "/v2021.05/upload",
                         .method = "POST",
                         .body = request,
                         .headers = {"Content-Type: application/json"}});
  http::ObjectIntakeResponse resp;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(announced.body, &resp).ok())
      << announced.body;
  ASSERT_EQ(resp.file_actions_size(), 1);
  const http::FileAction& a = resp.file_actions(0);
  std::vector<std::string> headers = {"Content-Type: multipart/form-data; boundary=" + b};
  for (const auto& [k, v] : a.headers()) headers.push_back(k + ": " + v);
  // The body is no multipart form and does not match the announced size or hash. Without
  // discard_uploads it could not be answered with 204.
  auto r = Http({.url = a.upload_url(),
                 .method = "POST",
                 .body = "not even a form " + content,
                 .headers = headers,
                 .chunked = true});
  EXPECT_EQ(r.status, 204) << r.body;
  State s = (*fake)->Snapshot();
  // Nothing of the upload stays in the state, not even a pending entry from the announcement. The
  // request log is separate and still counts the signed upload.
  EXPECT_TRUE(s.objects.empty());
  EXPECT_TRUE(s.uploads.empty());
  EXPECT_TRUE(s.pending_uploads.empty());
  EXPECT_EQ((*fake)->Requests(kSignedUploadStep).size(), 1u);
}

TEST(FakePlatformHttpIntakePath, TakesUploadRequestsUnderItsPath) {
  Options o;
  o.http_intake_path = "/intake/";
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake);
  EXPECT_TRUE((*fake)->HttpIntakeUrl().ends_with("/intake/"));
  // With a path configured, the upload address without it is no longer an upload step and is
  // recorded as kOtherHttpStep.
  struct Case {
    std::string path;
    std::string_view step;
  } cases[] = {{"/intake/v2021.05/upload", kUploadStep}, {"/v2021.05/upload", kOtherHttpStep}};
  std::string url = (*fake)->HttpIntakeUrl();
  // Cuts the 8 characters of "/intake/" off the end, which leaves scheme, host and port. Both
  // cases can then supply their complete path.
  std::string origin = url.substr(0, url.size() - std::string("/intake/").size());
  for (const auto& c : cases) {
    (*fake)->ClearRequests();
    // The answer is ignored on purpose: "{}" names neither asset nor file, and only the step the
    // request is filed under matters here. ClearRequests before it makes the count of one hold for
    // each case alone.
    Http({.url = origin + c.path,
          .method = "POST",
          .body = "{}",
          .headers = {"Content-Type: application/json"}});
    auto got = (*fake)->Requests(c.step);
    ASSERT_EQ(got.size(), 1u) << c.path;
    EXPECT_EQ(got[0].target, c.path);
  }
}

TEST(FakePlatformWeb, ServesTheWebPageWithAViaHeader) {
  auto fake = FakePlatform::Start({});
  ASSERT_TRUE(fake);
  // The page has to be served on the frontend port as well, the one that also takes gRPC calls.
  // The log is not cleared between the two passes, so the newest record is the one to check.
  for (const auto& [addr, listener] : {std::pair{(*fake)->WebAppAddress(), kWebApp},
                                       std::pair{(*fake)->FrontendAddress(), kFrontend}}) {
    auto r = Http({.url = "http://" + addr + "/generate-auth-token/"});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.HasHeader("Via: 1.1 google"));
    auto rec = (*fake)->Requests(kWebPageStep);
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec.back().listener, listener);
    EXPECT_EQ(rec.back().target, "/generate-auth-token/");
  }
  // The HTTP intake does not serve the page, but its 404 must carry the Via header too.
  auto other = Http({.url = (*fake)->HttpIntakeUrl() + "/"});
  EXPECT_EQ(other.status, 404);
  EXPECT_TRUE(other.HasHeader("Via: 1.1 google"));
}

TEST(FakePlatformTls, ServesTlsAndPlaintextOnTheSamePorts) {
  Options o;
  o.tls = true;
  o.tls_organization = "Google Trust Services (test)";
  auto fake = FakePlatform::Start(o);
  ASSERT_TRUE(fake) << fake.error().message();
  (*fake)->Update([](State& s) { s.users["tok"] = UserWithIds("user-1", "org-1"); });
  ASSERT_TRUE(std::filesystem::exists((*fake)->CertificatePath()));
  EXPECT_TRUE((*fake)->HttpIntakeUrl().starts_with("https://127.0.0.1:"));

  // Both channels go to the same address, one with TLS and one without, so the listener has to
  // tell them apart by what the client sends first. Each makes one call, which gives the two
  // GetUserData records counted below.
  for (const auto& channel : {testing::Tls((*fake)->FrontendAddress(), (*fake)->CertificatePem()),
                              Plaintext((*fake)->FrontendAddress())}) {
    fe::UserData user;
    grpc::Status st = fe::User::NewStub(channel)->GetUserData(Ctx().get(), {}, &user);
    EXPECT_TRUE(st.ok()) << st.error_message();
  }
  auto verified = Http({.url = "https://" + (*fake)->WebAppAddress() + "/",
                        .ca_file = (*fake)->CertificatePath().string()});
  EXPECT_EQ(verified.code, CURLE_OK);
  EXPECT_EQ(verified.status, 200);
  auto localhost =
      Http({.url = "https://localhost:" +
                   std::to_string(std::stoi((*fake)->WebAppAddress().substr(10))) + "/",
            .ca_file = (*fake)->CertificatePath().string()});
  EXPECT_EQ(localhost.status, 200) << curl_easy_strerror(localhost.code);
  // Without ca_file curl falls back on its default trusted authorities, which do not include the
  // fake's certificate. The failure shows that the two requests above succeeded because of the
  // file and not because checking was off.
  auto untrusted = Http({.url = "https://" + (*fake)->WebAppAddress() + "/"});
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);

  auto calls = (*fake)->Requests(kGetUserData);
  ASSERT_EQ(calls.size(), 2u);

  // Large bodies both ways through TLS.
  StoredObject big = ObjectWithContent(std::string(5 << 20, 'z'), {"env-1"});
  (*fake)->Update([&](State& s) { s.objects.push_back(big); });
  auto objects =
      fe::Objects::NewStub(testing::Tls((*fake)->FrontendAddress(), (*fake)->CertificatePem()));
  fe::EnvironmentObjectId req;
  req.set_sha256(big.meta.sha256());
  auto ctx = Ctx();
  auto reader = objects->GetObject(ctx.get(), req);
  std::string got;
  for (fe::ObjectChunk c; reader->Read(&c);) got += c.data();
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_TRUE(got == big.content) << got.size();
  std::string body(3 << 20, 'u');
  // The path is unknown, so the answer is 404, but the fake must still read all 3 MiB. The
  // recorded body size below proves that, and the tls flag that it came in encrypted.
  auto posted = Http({.url = (*fake)->HttpIntakeUrl() + "/elsewhere",
                      .method = "POST",
                      .body = body,
                      .chunked = true,
                      .ca_file = (*fake)->CertificatePath().string()});
  EXPECT_EQ(posted.code, CURLE_OK);
  EXPECT_EQ(posted.status, 404);
  auto other = (*fake)->Requests(kOtherHttpStep);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].tls);
  EXPECT_EQ(other[0].body.size(), body.size());

  // The directory's path is taken while the fake is still running, because Stop is expected to
  // delete the directory together with the certificate.
  std::filesystem::path dir = (*fake)->CertificatePath().parent_path();
  (*fake)->Stop();
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace vexlo::tests::fake_platform
