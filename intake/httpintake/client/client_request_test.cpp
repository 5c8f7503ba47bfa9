// The intake client against a fake intake on 127.0.0.1: the instruction request and the form
// byte for byte, the answers that send no content, and the failures before any request.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intake/httpintake/client/client.h"
#include "intake/httpintake/client/client_test_server.h"

namespace vexlo::intake::httpintake::client {
namespace {

using base::context::CallContext;

// Drives AddObject against a fake intake that records what reaches it, and compares the recorded
// requests with expected text. The handlers in on_instructions and on_upload choose the answers,
// so a test that expects a request sets them before the call and reads Instructions() and
// Uploads() after it. A reader that counts its reads shows whether the content was touched, and
// WaitsMs() shows whether a retry wait took place. The recordings pile up over the cases of a
// table, so the tables that expect requests compare with a count taken before the call.
TEST_F(ClientTest, InstructionRequestByteForByte) {
  struct Case {
    std::string name;
    std::string base_suffix;
    api::File meta;
    std::string want_target;
    std::string want_body;
  };
  // The prefix stops inside expectedAttributes, after the identifiers, and each case closes the
  // braces itself. Proto3 JSON writes 64-bit integers as strings and leaves out fields at their
  // default: size 3 becomes "size":"3", while the empty file without a name adds only }}]}, which
  // closes the attributes, the file, the list and the request.
  const std::string files_prefix =
      std::string(R"({"asset":{"id":")") + kToken +
      R"("},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" + kSha + R"("}])";
  // The base path is cleaned before the endpoint is appended: /a//b/../c/. becomes /a/c and the
  // request goes to /a/c/v2021.05/upload. A query moves behind the extended path, so /q?tenant=7
  // gives /q/v2021.05/upload?tenant=7.
  const std::vector<Case> cases = {
      {"archive with password", "", Meta(R"(C:\dir\a.zip)", 3, api::File::ZIP, kPassword),
       "/v2021.05/upload",
       files_prefix + R"(,"size":"3"},"filePath":"C:\\dir\\a.zip","format":"ZIP","password":")" +
           kPassword + R"("}]})"},
      {"empty raw file without a name", "/", Meta("", 0), "/v2021.05/upload",
       files_prefix + "}}]}"},
      {"seven-zip under a prefix", "/prefix/", Meta("b.7z", 12, api::File::SEVEN_ZIP),
       "/prefix/v2021.05/upload",
       files_prefix + R"(,"size":"12"},"filePath":"b.7z","format":"SEVEN_ZIP"}]})"},
      {"intake path", "/intake/", Meta("c", 1), "/intake/v2021.05/upload",
       files_prefix + R"(,"size":"1"},"filePath":"c"}]})"},
      {"path is cleaned", "/a//b/../c/.", Meta("c", 1), "/a/c/v2021.05/upload",
       files_prefix + R"(,"size":"1"},"filePath":"c"}]})"},
      {"query stays", "/q?tenant=7", Meta("c", 1), "/q/v2021.05/upload?tenant=7",
       files_prefix + R"(,"size":"1"},"filePath":"c"}]})"},
  };
  // With this answer AddObject succeeds after its first step, so the table needs no upload
  // handler.
  intake_.on_instructions = [](const Recorded&, int) { return Answer("NO_ACTION_ALREADY_EXISTS"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = intake_.Instructions().size();
    Client client = MakeClient(intake_.Base() + c.base_suffix);
    CountingReader content("abc");
    Status s = client.AddObject(CallContext(), content, kToken, c.meta);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(content.reads, 0) << "the content is not read when the platform has it";
    std::vector<Recorded> got = intake_.Instructions();
    ASSERT_EQ(got.size(), before + 1);
    const Recorded& r = got.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.want_target);
    EXPECT_EQ(r.body, c.want_body);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.want_body.size()));
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_FALSE(r.HasHeader("Expect"));
  }
  EXPECT_TRUE(intake_.Uploads().empty());
  EXPECT_TRUE(WaitsMs().empty());
}

TEST_F(ClientTest, AuthorizationMetadataBecomesTheHeader) {
  intake_.on_instructions = [](const Recorded&, int) { return Answer("NO_ACTION_ALREADY_EXISTS"); };
  CountingReader content("abc");
  // Both values stand under the same metadata key; the header carries the first one, key-1, and
  // not the later one or a joined list.
  CallContext ctx =
      CallContext().WithMetadata("authorization", "key-1").WithMetadata("authorization", "key-2");
  ASSERT_TRUE(client_.AddObject(ctx, content, kToken, Meta("a", 3)));
  ASSERT_EQ(intake_.Instructions().size(), 1u);
  EXPECT_EQ(intake_.Instructions()[0].Header("Authorization"), "key-1");
}

TEST_F(ClientTest, ActionsThatSendNoContent) {
  struct Case {
    std::string action;
    std::string want_error;  // empty: success
  };
  // The action is compared exactly: "upload" in lower case is as unknown as an empty string, and
  // both are quoted in the error as they came.
  const std::vector<Case> cases = {
      {"NO_ACTION_ALREADY_EXISTS", ""},
      {"NO_ACTION_EXCLUDED_BY_FILTER", ""},
      {"UNKNOWN_ACTION", R"(unexpected file action "UNKNOWN_ACTION")"},
      {"upload", R"(unexpected file action "upload")"},
      {"", R"(unexpected file action "")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    intake_.on_instructions = [&](const Recorded&, int) { return Answer(c.action); };
    const size_t before = intake_.Instructions().size();
    CountingReader content("abc");
    Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
    if (c.want_error.empty()) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().message().starts_with("<")) << "a structured error";
      // The request id closes with "> ", so matching from there to the end proves that nothing
      // stands between the id and the message or after it.
      EXPECT_TRUE(s.error().message().ends_with("> " + c.want_error)) << s.error().message();
    }
    EXPECT_EQ(content.reads, 0);
    // An answer with one action that is not known is final, unlike an answer without any action,
    // which is asked for again.
    EXPECT_EQ(intake_.Instructions().size(), before + 1) << "one request, no retry";
  }
  EXPECT_TRUE(intake_.Uploads().empty());
}

TEST_F(ClientTest, FormByteForByte) {
  struct Case {
    std::string name;
    std::string file_path;
    Json fields;
    std::string want_disposition;
    std::string want_fields;  // the parts ahead of the file part, boundary written as @
  };
  // A backslash or quote in a name is escaped with a backslash, an empty path becomes
  // uploaded_file, and a line break turns into %0D%0A. The last rule keeps a\r\nContent-Type:
  // text/html on the one Content-Disposition line, where a raw break would start a new header. It
  // holds for field names as well as for the file name.
  const std::vector<Case> cases = {
      {"windows path and quotes", R"(C:\Users\me\"q".bin)",
       Json{{"key", "bucket/obj"}, {"policy", "p0"}},
       R"(form-data; name="file"; filename="C:\\Users\\me\\\"q\".bin")",
       "--@\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nbucket/obj\r\n"
       "--@\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\np0\r\n"},
      {"no name", "", Json::object(), R"(form-data; name="file"; filename="uploaded_file")", ""},
      {"line breaks cannot add headers or parts", "a\r\nContent-Type: text/html\r\n\r\n.bin",
       Json{{"na\r\nme", "v"}},
       R"(form-data; name="file"; filename="a%0D%0AContent-Type: text/html%0D%0A%0D%0A.bin")",
       "--@\r\nContent-Disposition: form-data; name=\"na%0D%0Ame\"\r\n\r\nv\r\n"},
  };
  const std::string content = "hello\r\n--not-the-boundary\r\n\0end";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intake_.on_instructions = [&](const Recorded&, int) {
      return Reply{.body = ActionAnswer(UploadAction(
                       intake_.SignedURL(), c.fields,
                       Json{{"x-goog-meta-origin", "vexlo"}, {"content-type", "text/plain"}}))};
    };
    intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
    const size_t before = intake_.Uploads().size();
    CountingReader reader(content);
    Status s = client_.AddObject(CallContext(), reader, kToken, Meta(c.file_path, content.size()));
    ASSERT_TRUE(s) << s.error().message();
    std::vector<Recorded> ups = intake_.Uploads();
    ASSERT_EQ(ups.size(), before + 1);
    const Recorded& u = ups.back();
    EXPECT_EQ(u.method, "POST");
    EXPECT_EQ(u.target, std::string("/signed/bucket?") + kSignature);
    // The boundary is not known beforehand, so it is taken from the request itself and then put
    // into the expected body.
    const std::string boundary = BoundaryOf(u.Header("Content-Type"));
    ASSERT_FALSE(boundary.empty()) << u.Header("Content-Type");
    EXPECT_EQ(u.Header("X-Goog-Meta-Origin"), "vexlo");
    // The form is produced while the request is being sent, so its length is not declared ahead
    // and the body goes in chunks.
    EXPECT_EQ(u.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(u.HasHeader("Content-Length"));
    EXPECT_FALSE(u.HasHeader("Expect"));
    // The action asks for text/plain, but the header has to name the multipart boundary, without
    // which the server could not split the form; so just one Content-Type may arrive.
    EXPECT_EQ(u.headers.count("Content-Type"), 1u) << "the answer's Content-Type is replaced";

    // The @ marks in want_fields become the boundary; no expected field text contains an @ of its
    // own.
    std::string want = std::regex_replace(c.want_fields, std::regex("@"), boundary);
    want += "--" + boundary + "\r\n";
    want += "Content-Disposition: " + c.want_disposition + "\r\n";
    want += "Content-Type: application/octet-stream\r\n\r\n";
    want += content;
    // The file part is the last one, so the closing delimiter with its trailing dashes follows the
    // content directly.
    want += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(u.body, want);
  }
  EXPECT_TRUE(WaitsMs().empty());
}

TEST_F(ClientTest, MethodOfTheAnswerIsUsed) {
  intake_.on_instructions = [&](const Recorded&, int) {
    return Reply{.body = ActionAnswer(
                     UploadAction(intake_.SignedURL(), Json::object(), Json::object(), "PUT"))};
  };
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 200}; };
  StringReader content("x");
  ASSERT_TRUE(client_.AddObject(CallContext(), content, kToken, Meta("a", 1)));
  ASSERT_EQ(intake_.Uploads().size(), 1u);
  EXPECT_EQ(intake_.Uploads()[0].method, "PUT");
}

TEST_F(ClientTest, ConcurrentLargeUploadsShareOneClient) {
  constexpr int kFiles = 6;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // At 5 MiB and more, a content fills the 2 MiB copy buffer twice and leaves a rest of 1 MiB +
    // 7919 * i bytes, so full and partial reads both occur and the sizes differ between files.
    std::string c(5 * 1024 * 1024 + 7919 * i, '\0');
    // The seed differs per file, so a buffer mixed up between threads would show as wrong bytes.
    // It must not be zero, since this xorshift step would then yield only zeros.
    uint32_t x = 2463534242u + i;
    for (char& ch : c) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      ch = static_cast<char>(x);
    }
    contents.push_back(std::move(c));
  }
  // The file's name travels from the request into the signed URL, which lets the checks below tell
  // which upload belongs to which content.
  intake_.on_instructions = [&](const Recorded& r, int) {
    const std::string path = Json::parse(r.body)["files"][0]["filePath"];
    return Reply{
        .body = ActionAnswer(UploadAction(intake_.SignedBase() + "/signed/" + path + "?sig=1"))};
  };
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 201}; };

  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed; the slots are read after the join.
  std::vector<std::optional<Error>> errs(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    threads.emplace_back([&, i] {
      std::istringstream in(contents[i]);
      IstreamReader reader(in);
      Status s = client_.AddObject(CallContext(), reader, kToken,
                                   Meta("f" + std::to_string(i), contents[i].size()));
      if (!s) errs[i] = s.error();
    });
  }
  for (auto& t : threads) t.join();
  // The message is evaluated only when the expectation fails, so an empty slot is not
  // dereferenced.
  for (int i = 0; i < kFiles; ++i) EXPECT_FALSE(errs[i]) << errs[i]->message();

  std::vector<Recorded> ups = intake_.Uploads();
  ASSERT_EQ(ups.size(), static_cast<size_t>(kFiles));
  for (const Recorded& u : ups) {
    // Uploads are recorded in whatever order they arrive; the index comes from the path,
    // /signed/f3 giving 3.
    const int i = std::stoi(u.path.substr(std::strlen("/signed/f")));
    const std::string got = FilePartContent(u.body, BoundaryOf(u.Header("Content-Type")));
    EXPECT_EQ(got.size(), contents[i].size()) << u.path;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both multi-megabyte strings.
    EXPECT_TRUE(got == contents[i]) << u.path;
  }
}

TEST_F(ClientTest, FailuresBeforeTheFirstRequest) {
  struct Case {
    std::string name;
    std::string base;
    api::File meta;
    std::string want_prefix;
    bool structured;
  };
  // Proto3 strings must be valid UTF-8, so the bytes \xff\xfe already fail when the request is
  // written as JSON. The base that does not parse gives a plain error without a request id, hence
  // the flag.
  const std::vector<Case> cases = {
      {"file name not UTF-8", intake_.Base(), Meta("bad\xff\xfe.bin", 3),
       "marshalling file metadata into JSON: ", true},
      {"base not a URL", "not a url", Meta("a", 3), "parse \"not a url\": ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = MakeClient(c.base);
    CountingReader content("abc");
    Status s = client.AddObject(CallContext(), content, kToken, c.meta);
    ASSERT_FALSE(s);
    std::string msg = s.error().message();
    if (c.structured) {
      EXPECT_TRUE(msg.starts_with("<")) << msg;
      // Drops the request id: "<", 36 characters and "> " make 39.
      msg = msg.substr(39);
    }
    EXPECT_TRUE(msg.starts_with(c.want_prefix)) << msg;
    // The message must go on past the prefix, that is, name a cause.
    EXPECT_GT(msg.size(), c.want_prefix.size()) << msg;
  }
  EXPECT_TRUE(intake_.Instructions().empty());
  EXPECT_TRUE(WaitsMs().empty());
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client
