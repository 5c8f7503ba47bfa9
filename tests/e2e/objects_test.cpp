// `objects upload` against the fake HTTP intake: the upload request as sent, the content that
// arrives, the archive formats, the walk and the list file, retries, and how failures are
// reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/intake.pb.h"
#include "base/net/testing/connect_proxy.h"
#include "intake/httpintake/api/intake.pb.h"
#include "tests/e2e/harness.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/util.h"

namespace vexlo::tests::e2e {
namespace {

namespace fp = ::vexlo::tests::fake_platform;
namespace fs = std::filesystem;

// The asset's upload token is up-1; the platform holds one content already.
constexpr std::string_view kSeed = R"yaml(
environments: [{id: {id: env-1}, name: prod}]
assets: [{identifier: {id: asset-1}, token: {id: up-1}, name: laptop, environmentId: {id: env-1}}]
objects: [{content: "already here\n", environments: [env-1]}]
)yaml";

// Basic proxy authentication as "user" with the password "p@ss:w/rd%x-s3cr3t", which a proxy
// variable gives percent-encoded: "user:p%40ss:w%2Frd%25x-s3cr3t@".
constexpr char kBasic[] = "Basic dXNlcjpwQHNzOncvcmQleC1zM2NyM3Q=";

// The text of the error stream with what changes from run to run replaced: request ids by
// <ID>, and the head of a log record (severity, date, time, process, source line) by "E] ".
std::string Stable(const std::string& text) {
  static const std::regex kRequestId(
      "<[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}>");
  static const std::regex kLogHead(R"(^([IWEF])\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ [^:\n]+:\d+\] )",
                                   std::regex::multiline);
  std::string out =
      std::regex_replace(std::regex_replace(text, kRequestId, "<ID>"), kLogHead, "$1] ");
  // The failed-upload record names the form's fields in no set order: sort them.
  static const std::regex kFields(R"(fields: \[([^\]\n]*)\])");
  std::string sorted;
  auto last = out.cbegin();
  for (std::sregex_iterator it(out.begin(), out.end(), kFields), end; it != end; ++it) {
    std::istringstream words((*it)[1].str());
    std::vector<std::string> names{std::istream_iterator<std::string>(words), {}};
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
    sorted.append(last, (*it)[0].first).append("fields: [" + joined + "]");
    last = (*it)[0].second;
  }
  return sorted.append(last, out.cend());
}

// The fake platform seeded with kSeed, and a sandbox whose vexlo sends to its HTTP intake.
// Paths are relative to the sandbox's root, where vexlo runs.
struct Intake : Fixture {
  Intake() : Fixture({.seeds = {kSeed}}) {
    env = {{"VEXLO_INTAKE_SERVER_ADDRESS", fake->HttpIntakeUrl()}};
  }

  // `objects upload` for the asset up-1 with `args`.
  RunResult Upload(std::vector<std::string> args) const {
    args.insert(args.begin(), {"objects", "upload", "--asset", "up-1"});
    return Run(args);
  }

  // The bodies of the upload requests received, in order.
  std::vector<std::string> RequestBodies() const {
    std::vector<std::string> out;
    for (const fp::Request& r : fake->Requests(fp::kUploadStep)) out.push_back(r.body);
    return out;
  }
  size_t SignedUploads() const { return fake->Requests(fp::kSignedUploadStep).size(); }
  // The content the platform stores under a digest; empty when it has none.
  std::string Stored(const std::string& sha256) const {
    for (const fp::StoredObject& o : fake->Snapshot().objects) {
      if (o.meta.sha256() == sha256) return o.content;
    }
    return "";
  }
};

std::string RawLine(const std::string& path, std::string_view content, const std::string& name) {
  return "Uploaded file \"" + path + "\" with content sha256 " + Sha256Hex(content) +
         " using filename \"" + name + "\"\n";
}
std::string CompressedLine(const std::string& path) {
  return "Uploaded file \"" + path +
         "\", which is a compressed format. It will be unpacked on the server, and its contents "
         "will appear in your environment\n";
}

// The text of the log files in the run's temporary directory whose names hold `severity`
// (".log.WARNING."), joined.
std::string LogText(const Fixture& f, std::string_view severity) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(f.sb.tmp())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".log." + std::string(severity) + ".") != std::string::npos)
      text += Sandbox::ReadFile(entry.path().string());
  }
  return text;
}

TEST(ObjectsUpload, SendsTheRequestThenTheContent) {
  Intake p;
  p.Write("data/a.txt", "hello\n");
  RunResult r = p.Upload({"data/a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, RawLine("data/a.txt", "hello\n", "data/a.txt"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      p.RequestBodies(),
      std::vector<std::string>{
          R"({"asset":{"id":"up-1"},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
          Sha256Hex("hello\n") + R"("}],"size":"6"},"filePath":"data/a.txt"}]})"});
  std::vector<fp::Request> upload = p.fake->Requests(fp::kUploadStep);
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].http_method, "POST");
  EXPECT_EQ(upload[0].target, "/v2021.05/upload");
  EXPECT_EQ(upload[0].Metadata("content-type"), "application/json");
  EXPECT_EQ(upload[0].Metadata("authorization"), "");

  fp::State s = p.fake->Snapshot();
  ASSERT_EQ(s.uploads.size(), 1u);
  EXPECT_EQ(s.uploads[0].form_file_name, "data/a.txt");
  EXPECT_EQ(s.uploads[0].announced.format, "RAW");
  EXPECT_EQ(p.Stored(Sha256Hex("hello\n")), "hello\n");
  // Nothing was logged: no log file was made.
  EXPECT_TRUE(fs::is_empty(p.sb.tmp()));
}

TEST(ObjectsUpload, FormatsAndPassword) {
  const std::string packed = Gzip("unpacked content\n");
  struct File {
    std::string path;
    std::string data;
    std::string sent;       // the content that the digest covers and the platform stores
    std::string json_tail;  // what follows "filePath" in the request's file
  };
  // An upload of `file` with `flags` that prints `out`.
  auto upload = [](const std::string& name, const std::vector<std::string>& flags, const File& file,
                   const std::string& out) -> RunCase<File> {
    std::vector<std::string> args = {"objects", "upload", "--asset", "up-1"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(file.path);
    return {name, args, {0, out, ""}, {}, file};
  };
  const RunCase<File> kCases[] = {
      upload("raw with a password", {"--password", "pw"},
             {"a.bin", "raw bytes", "raw bytes", R"(,"password":"pw")"},
             RawLine("a.bin", "raw bytes", "a.bin")),
      upload("zip, the flag in any case", {"--format", "ZIP", "--password", "s3cret"},
             {"a.zip", "PK\3\4z", "PK\3\4z", R"(,"format":"ZIP","password":"s3cret")"},
             CompressedLine("a.zip")),
      upload("7z", {"--format", "7z"},
             {"a.7z", "7z\xbc\xaf", "7z\xbc\xaf", R"(,"format":"SEVEN_ZIP")"},
             CompressedLine("a.7z")),
      upload("gzip unpacks a .gz file and sends it as raw", {"--format", "gzip"},
             {"g.gz", packed, "unpacked content\n", ""}, CompressedLine("g.gz")),
      upload("gzip sends any other file as it is", {"--format", "gzip"},
             {"g.txt", "not packed", "not packed", ""}, CompressedLine("g.txt")),
  };
  ExpectRuns(kCases, [](const RunCase<File>& c) {
    Intake p;
    p.Write(c.extra.path, c.extra.data);
    RunResult r = p.Run(c.args);
    EXPECT_EQ(
        p.RequestBodies(),
        std::vector<std::string>{
            R"({"asset":{"id":"up-1"},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
            Sha256Hex(c.extra.sent) + R"("}],"size":")" + std::to_string(c.extra.sent.size()) +
            R"("},"filePath":")" + c.extra.path + "\"" + c.extra.json_tail + "}]}"});
    EXPECT_EQ(p.Stored(Sha256Hex(c.extra.sent)), c.extra.sent);
    return r;
  });
}

TEST(ObjectsUpload, UnknownFormatFailsAtOnce) {
  Intake p;
  p.Write("a", "x");
  RunResult r = p.Upload({"--format", "tar", "a"});
  const std::string message =
      R"(--format flag was set to "tar", want one of ("raw", "zip", "gzip", "7z"))";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err, p.FailureText({"objects", "upload"}, message));
  EXPECT_TRUE(p.fake->Requests().empty());
}

TEST(ObjectsUpload, WithoutFileNames) {
  Intake p;
  p.Write("a", "anonymous\n");
  RunResult r = p.Upload({"--store_filename=false", "a"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, RawLine("a", "anonymous\n", "<unspecified>"));
  EXPECT_EQ(
      p.RequestBodies(),
      std::vector<std::string>{
          R"({"asset":{"id":"up-1"},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
          Sha256Hex("anonymous\n") + R"("}],"size":"10"}}]})"});
  ASSERT_EQ(p.fake->Snapshot().uploads.size(), 1u);
  EXPECT_EQ(p.fake->Snapshot().uploads[0].form_file_name, "uploaded_file");
}

// A file the platform holds already, or that a filter excludes, is not sent, and is reported
// like any other.
TEST(ObjectsUpload, KnownAndFilteredContentIsNotSent) {
  const std::string kFiltered = "hello world\n";
  Intake p;
  p.fake->Update([&](fp::State& s) {
    dravenlok::api::Filter f;
    f.mutable_env_id()->set_id("env-1");
    f.set_name("skip");
    f.set_filter("sha256 == \"" + Sha256Hex(kFiltered) + "\"");
    s.filters.push_back(f);
  });
  p.Write("known", "already here\n");
  p.Write("filtered", kFiltered);
  RunResult r = p.Upload({"-p", "1", "known", "filtered"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, RawLine("known", "already here\n", "known") +
                       RawLine("filtered", kFiltered, "filtered"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(p.RequestBodies().size(), 2u);
  EXPECT_EQ(p.SignedUploads(), 0u);
  EXPECT_EQ(p.Stored(Sha256Hex(kFiltered)), "");
}

// Directories are walked at any depth in byte order, the list file's lines follow the
// arguments, and every path that fails is named at the end.
TEST(ObjectsUpload, WalkListFileAndFailedPaths) {
  Intake p;
  p.Write("d/b", "b\n");
  p.Write("d/a/c", "c\n");
  p.Write("d/a/deeper/e", "e\n");
  p.Write("d/B", "B\n");
  p.Write("top", "top\n");
  fs::create_directories(fs::path(p.sb.root()) / "empty");
  ASSERT_EQ(mkfifo((p.sb.root() + "/d/fifo").c_str(), 0600), 0);
  p.Write("list", "top\r\n\nmissing\nempty\n");
  RunResult r = p.Upload({"-p", "1", "d", "-f", "list", "top"});
  const std::string message = R"(failed to upload paths: "d/fifo", "missing")";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, RawLine("d/B", "B\n", "d/B") + RawLine("d/a/c", "c\n", "d/a/c") +
                       RawLine("d/a/deeper/e", "e\n", "d/a/deeper/e") +
                       RawLine("d/b", "b\n", "d/b") + RawLine("top", "top\n", "top") +
                       RawLine("top", "top\n", "top") + "Error running vexlo: " + message + "\n");
  EXPECT_EQ(r.err,
            "open(\"d/fifo\") error: not a regular file\n"
            "walk(\"missing\"): lstat missing: no such file or directory\n" +
                p.FailureText({"objects", "upload"}, message));
}

// A timeout that is no duration, or one too long for 64-bit nanoseconds, is a flag error; a
// timeout too long for the clock to add to the time of day waits without end.
TEST(ObjectsUpload, Timeouts) {
  const Intake probe;
  auto refused = [&](const std::string& value, const std::string& reason) -> Expected {
    return probe.Failure({"objects", "upload"},
                         "invalid argument \"" + value + "\" for \"--timeout\" flag: " + reason);
  };
  const std::string kTooManyDigits = "1" + std::string(400, '0') + "s";
  const Expected uploaded = {0, RawLine("a.txt", "content\n", "a.txt"), ""};
  const RunCase<size_t> kCases[] = {
      {"no number", {"--timeout", "..s"}, refused("..s", "not a duration"), {}, 0},
      {"two points", {"--timeout", "1.2.3s"}, refused("1.2.3s", "not a duration"), {}, 0},
      {"two points together", {"--timeout", "1..2s"}, refused("1..2s", "not a duration"), {}, 0},
      {"no unit", {"--timeout=5"}, refused("5", "not a duration"), {}, 0},
      {"400 zeros", {"--timeout", kTooManyDigits}, refused(kTooManyDigits, "out of range"), {}, 0},
      {"one nanosecond beyond 64 bits",
       {"--timeout", "2562047h47m16.854775808s"},
       refused("2562047h47m16.854775808s", "out of range"),
       {},
       0},
      {"the longest duration", {"--timeout", "2562047h47m16.854775807s"}, uploaded, {}, 1},
      {"beyond the clock", {"--timeout", "2100000h"}, uploaded, {}, 1},
      {"a second", {"--timeout", "1s"}, uploaded, {}, 1},
  };
  ExpectRuns(kCases, [](const RunCase<size_t>& c) {
    Intake p;
    p.Write("a.txt", "content\n");
    std::vector<std::string> args = c.args;
    args.push_back("a.txt");
    RunResult r = p.Upload(args);
    EXPECT_EQ(p.SignedUploads(), c.extra);
    return r;
  });
}

TEST(ObjectsUpload, SizeLimitAndAttempts) {
  // Each with the number of upload requests sent.
  const RunCase<size_t> kCases[] = {
      {"a file over the limit is skipped, and that is no failure",
       {"objects", "upload", "--asset", "up-1", "--max_size", "3", "four"},
       {0, "",
        "open(\"four\") error: file size is 4 which is larger than configured max file size (3 "
        "bytes)\n"},
       {},
       0},
      {"a file of exactly the limit is sent",
       {"objects", "upload", "--asset", "up-1", "--max_size", "4", "four"},
       {0, RawLine("four", "1234", "four"), ""},
       {},
       1},
      {"-1 sets no limit",
       {"objects", "upload", "--asset", "up-1", "--max_size", "-1", "four"},
       {0, RawLine("four", "1234", "four"), ""},
       {},
       1},
      {"no attempts, no upload and no word",
       {"objects", "upload", "--asset", "up-1", "--attempts", "0", "four"},
       {0, "", ""},
       {},
       0},
  };
  ExpectRuns(kCases, [](const RunCase<size_t>& c) {
    Intake p;
    p.Write("four", "1234");
    RunResult r = p.Run(c.args);
    EXPECT_EQ(p.RequestBodies().size(), c.extra);
    return r;
  });
}

// The upload request is retried after a 5xx or a dropped connection; the upload to the signed
// URL is not, but the next attempt asks for new instructions. What a failed answer says is
// quoted bounded (the rest counted), without signed URLs' queries and with its control
// characters escaped.
TEST(ObjectsUpload, RetriesTheInstructionsNotTheContent) {
  // Instructions beside a value nested far deeper than an answer may nest.
  const std::string deep = R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(, "fileActions": [{"action": "NO_ACTION_ALREADY_EXISTS"}]})";
  struct Case {
    std::string name;
    std::string_view step;
    fp::Fault fault;
    size_t requests, signed_uploads;
    std::string err;     // before the uploadFile line, if any
    std::string logged;  // in the retry's WARNING record, if any
  };
  const Case kCases[] = {
      {"a 503 answer",
       fp::kUploadStep,
       {.http_status = 503, .http_body = "busy", .times = 1},
       2,
       1,
       ""},
      {"a dropped connection",
       fp::kUploadStep,
       {.delivery = {.drop_connection = true}, .times = 1},
       2,
       1,
       ""},
      {"a failed upload of the content",
       fp::kSignedUploadStep,
       {.http_status = 500, .http_body = "disk full", .times = 1},
       2,
       2,
       "E] uploading file \"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500): disk full\n"},
      {"a failed upload whose answer would drive the terminal",
       fp::kSignedUploadStep,
       {.http_status = 500,
        .http_body = "disk full\r\n\x1b]0;owned title\a\x1b[2J\tgone\xc2\x9b\x7f",
        .times = 1},
       2,
       2,
       "E] uploading file \"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500): "
       R"(disk full\r\n\x1b]0;owned title\a\x1b[2J)"
       "\tgone"
       R"(\u009b\x7f)"
       "\n"},
      {"a failed upload whose answer repeats the signed URL",
       fp::kSignedUploadStep,
       {.http_status = 403,
        .http_body = "<?xml version=\"1.0\"?>\n<Error><Code>SignatureDoesNotMatch</Code>"
                     "<URL>SIGNED_URL</URL></Error>\n",
        .times = 1},
       2,
       2,
       "E] uploading file \"a.txt\" to signed URL \"URL?REDACTED\" failed (status 403), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL?REDACTED\" failed (status 403): "
       R"(<?xml version="1.0"?>\n<Error><Code>SignatureDoesNotMatch</Code><URL>URL?REDACTED)"
       R"(</URL></Error>\n)"
       "\n"},
      {"a failed upload with a long answer",
       fp::kSignedUploadStep,
       {.http_status = 500, .http_body = std::string(5000, 'x'), .times = 1},
       2,
       2,
       "E] uploading file \"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500): " +
           std::string(4096, 'x') + "\u2026 (904 more bytes)\n"},
      {"a failed upload with an answer too long to read",
       fp::kSignedUploadStep,
       {.http_status = 500, .http_body = std::string(2 << 20, 'x'), .times = 1},
       2,
       2,
       "E] uploading file \"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL?REDACTED\" failed (status 500): " +
           std::string(4096, 'x') + "\u2026 (at least 1044480 more bytes)\n"},
      {"an answer without instructions that would drive the terminal",
       fp::kUploadStep,
       {.http_status = 400,
        .http_body =
            R"({"message":"\u001b]0;owned title\u0007\u001b[2Jno such asset\nsee SIGNED_URL"})",
        .times = 1},
       2,
       1,
       "",
       R"(returned no upload instructions: \x1b]0;owned title\a\x1b[2Jno such asset\nsee )"
       "URL?REDACTED -- request payload: "},
      {"a long answer that is not JSON",
       fp::kUploadStep,
       {.http_status = 200, .http_body = "\x1b[2J" + std::string(5000, ' '), .times = 1},
       2,
       1,
       "",
       R"(decoding JSON answer (\x1b[2J)" + std::string(4092, ' ') +
           "\u2026 (908 more bytes)): [json.exception.parse_error.101] parse error at line 1, "
           "column 1: syntax error while parsing value - invalid literal; last read: '<U+001B>' "
           "-- request payload: "},
      {"an answer nested too deeply",
       fp::kUploadStep,
       {.http_status = 200, .http_body = deep, .times = 1},
       2,
       1,
       "",
       R"(decoding JSON answer ({"x": )" + std::string(4090, '[') + "\u2026 (" +
           std::to_string(deep.size() - 4096) +
           " more bytes)): the answer nests deeper than 512 levels -- request payload: "},
      // The parser's own account quotes the token it read last: never a signed URL's query.
      {"an answer cut inside a signed URL",
       fp::kUploadStep,
       {.http_status = 200,
        .http_body =
            R"({"fileActions":[{"action":"UPLOAD","uploadUrl":"https://bucket.invalid/o?X-Sig=TOPSECRET)",
        .times = 1},
       2,
       1,
       "",
       R"(decoding JSON answer ({"fileActions":[{"action":"UPLOAD","uploadUrl":"https://bucket.invalid/o?REDACTED): )"
       R"([json.exception.parse_error.101] parse error at line 1, column 89: syntax error while )"
       R"(parsing value - invalid string: missing closing quote; last read: )"
       R"('"https://bucket.invalid/o?REDACTED' -- request payload: )"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Intake p;
    p.Write("a.txt", "content\n");
    // An answer may name the signed URL of the first upload, signature and all.
    const std::string url = p.fake->HttpIntakeUrl() + "/signed-upload/signed-1";
    const std::string signature = Sha256Hex("fake-platform:signed-1").substr(0, 32);
    fp::Fault fault = c.fault;
    for (size_t at; (at = fault.http_body.find("SIGNED_URL")) != std::string::npos;) {
      fault.http_body.replace(at, 10, url + "?signature=" + signature);
    }
    p.fake->AddFault(c.step, fault);
    RunResult r = p.Upload({"a.txt"});
    auto with_url = [&](std::string text) {
      for (size_t at; (at = text.find("URL?")) != std::string::npos;) text.replace(at, 3, url);
      return text;
    };
    // The texts name this platform's address.
    ExpectRun({r.exit_code, r.out, Stable(r.err)},
              {0, RawLine("a.txt", "content\n", "a.txt"), with_url(c.err)});
    EXPECT_EQ(r.err.find(signature), std::string::npos);
    EXPECT_EQ(p.RequestBodies().size(), c.requests);
    // Every try sends the same request.
    EXPECT_EQ(p.RequestBodies().front(), p.RequestBodies().back());
    EXPECT_EQ(p.SignedUploads(), c.signed_uploads);
    EXPECT_EQ(p.Stored(Sha256Hex("content\n")), "content\n");
    // The retry is a WARNING record in the log files, written out as the run ended.
    if (c.step == fp::kUploadStep) {
      EXPECT_THAT(LogText(p, "WARNING"),
                  ::testing::HasSubstr("failed to get upload instructions from " +
                                       p.fake->HttpIntakeUrl()));
      EXPECT_THAT(LogText(p, "WARNING"), ::testing::HasSubstr(with_url(c.logged)));
      EXPECT_THAT(LogText(p, "INFO"), ::testing::Not(::testing::HasSubstr("TOPSECRET")));
      EXPECT_THAT(LogText(p, "INFO"), ::testing::Not(::testing::HasSubstr(signature)));
    }
  }
}

// No file in the run's temporary directory (the log files) holds the text PASS.
void ExpectNoPasswordLogged(const Fixture& f) {
  for (const auto& entry : fs::directory_iterator(f.sb.tmp())) {
    EXPECT_EQ(Sandbox::ReadFile(entry.path().string()).find("PASS"), std::string::npos)
        << entry.path();
  }
}

// A signed URL that carries a user name and password shows neither the password nor the
// query, on the error stream and in every log file: "u:REDACTED@", as a proxy address shows.
TEST(ObjectsUpload, SignedURLPasswordIsNeverShown) {
  struct Case {
    std::string name;
    std::string path;        // of the signed URL on the platform's HTTP intake
    fp::Fault signed_fault;  // of the upload, when it reaches the signed-URL endpoint
    std::string err;         // before the uploadFile line; URL stands for the redacted URL
  };
  const Case kCases[] = {
      {"a signed-URL server that answers 404",
       "/signed?sig=1",
       {},
       "E] uploading file \"a.txt\" to signed URL \"URL\" failed (status 404), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL\" failed (status 404): not found\n"},
      {"a signed-URL server whose answer repeats the URL",
       "/signed-upload/signed?sig=1",
       {.http_status = 403, .http_body = "<URL>SIGNED_URL</URL>", .times = 1},
       "E] uploading file \"a.txt\" to signed URL \"URL\" failed (status 403), fields: "
       "[key policy]\n"
       "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
       "\"a.txt\" to signed URL \"URL\" failed (status 403): <URL>URL</URL>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Intake p;
    p.Write("a.txt", "content\n");
    const std::string host = p.fake->HttpIntakeUrl().substr(std::string("http://").size());
    const std::string url = "http://u:PASS@" + host + c.path;
    const std::string answer =
        R"({"fileActions":[{"action":"UPLOAD","method":"POST","fileField":"file",)"
        R"("fields":{"key":"k","policy":"p"},"uploadUrl":")" +
        url + R"("}]})";
    p.fake->AddFault(fp::kUploadStep, {.http_status = 200, .http_body = answer, .times = 1});
    fp::Fault signed_fault = c.signed_fault;
    if (size_t at = signed_fault.http_body.find("SIGNED_URL"); at != std::string::npos) {
      signed_fault.http_body.replace(at, 10, url);
    }
    p.fake->AddFault(fp::kSignedUploadStep, signed_fault);
    RunResult r = p.Upload({"a.txt"});
    const std::string shown =
        "http://u:REDACTED@" + host + c.path.substr(0, c.path.find('?')) + "?REDACTED";
    std::string err = c.err;
    for (size_t at; (at = err.find("URL\"")) != std::string::npos;) err.replace(at, 3, shown);
    for (size_t at; (at = err.find(">URL<")) != std::string::npos;) err.replace(at + 1, 3, shown);
    // The next attempt asks for new instructions and uploads.
    ExpectRun({r.exit_code, r.out, Stable(r.err)},
              {0, RawLine("a.txt", "content\n", "a.txt"), err});
    EXPECT_EQ(r.err.find("PASS"), std::string::npos);
    EXPECT_THAT(LogText(p, "INFO"), ::testing::HasSubstr(shown));
    ExpectNoPasswordLogged(p);
  }

  // An intake address with a password: the retry warning names it without.
  Intake p;
  p.Write("a.txt", "content\n");
  const std::string host = p.fake->HttpIntakeUrl().substr(std::string("http://").size());
  p.env["VEXLO_INTAKE_SERVER_ADDRESS"] = "http://u:PASS@" + host;
  p.fake->AddFault(fp::kUploadStep, {.http_status = 503, .times = 1});
  ExpectRun(p.Upload({"a.txt"}), {0, RawLine("a.txt", "content\n", "a.txt"), ""});
  EXPECT_THAT(LogText(p, "WARNING"),
              ::testing::HasSubstr("failed to get upload instructions from http://u:REDACTED@" +
                                   host + "/v2021.05/upload, will retry"));
  ExpectNoPasswordLogged(p);
}

// An instruction answer is read up to 1 MiB: one that goes on past that, padded or never
// ending, fails its try (a WARNING record says why) and the next try is made.
TEST(ObjectsUpload, AnswerTooLargeFailsTheTry) {
  const std::string no_action = R"({"fileActions":[{"action":"NO_ACTION_ALREADY_EXISTS"}]})";
  const std::vector<std::string> args = {"objects",   "upload", "--asset", "up-1",
                                         "--timeout", "5s",     "a.txt"};
  const Expected uploaded = {0, RawLine("a.txt", "content\n", "a.txt"), ""};
  // Each with the fault of the instructions' answer.
  const RunCase<fp::Fault> kCases[] = {
      {"padded with blanks",
       args,
       uploaded,
       {},
       {.http_status = 200, .http_body = no_action + std::string(2 << 20, ' '), .times = 1}},
      {"never ending",
       args,
       uploaded,
       {},
       {.http_status = 200,
        .delivery = {.body_interval = std::chrono::milliseconds(10),
                     .body_piece = 64 << 10,
                     .endless_body = true},
        .times = 1}},
  };
  ExpectRuns(kCases, [](const RunCase<fp::Fault>& c) {
    Intake p;
    p.Write("a.txt", "content\n");
    p.fake->AddFault(fp::kUploadStep, c.extra);
    RunResult r = p.Run(c.args);
    EXPECT_EQ(p.RequestBodies().size(), 2u);
    EXPECT_EQ(p.SignedUploads(), 1u);
    EXPECT_THAT(
        LogText(p, "WARNING"),
        ::testing::HasSubstr(
            R"(> POST "/v2021.05/upload": answer too large: more than 1048576 bytes -- request payload: )"));
    return r;
  });
}

// The intake reached through the proxy that HTTPS_PROXY names, read as for gRPC connections:
// the scheme in any letter case, the credentials percent-decoded and sent as basic proxy
// authentication. A proxy that cannot be used fails the command before any request; its
// password shows nowhere, not even in the log files.
TEST(ObjectsUpload, ThroughAProxy) {
  Fixture p({.seeds = {kSeed}, .platform = {.tls = true, .tls_dns_names = {"intake.vexlo-test"}}});
  const std::string port = p.fake->HttpIntakeUrl().substr(p.fake->HttpIntakeUrl().rfind(':') + 1);
  p.env["VEXLO_INTAKE_SERVER_ADDRESS"] = "https://intake.vexlo-test:" + port;
  base::net::testing::ConnectProxy proxy({.target_port = std::stoi(port), .authorization = kBasic});
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  p.Write("a.txt", "content\n");
  const std::vector<std::string> args = {"objects", "upload", "--asset", "up-1", "a.txt"};
  const Expected uploaded = {0, RawLine("a.txt", "content\n", "a.txt"), ""};
  // A proxy that cannot be used fails the command with `message`.
  auto refused = [&](const std::string& message) -> Expected {
    return {1, ErrorLine(message), Stable(p.FailureText({"objects", "upload"}, message))};
  };
  const RunCase<> kCases[] = {
      {"percent-encoded credentials",
       args,
       uploaded,
       {.env = {{"HTTPS_PROXY", "http://user:p%40ss:w%2Frd%25x-s3cr3t@" + at}}}},
      {"an upper-case scheme",
       args,
       uploaded,
       {.env = {{"HTTPS_PROXY", "HTTP://user:p%40ss:w%2Frd%25x-s3cr3t@" + at}}}},
      {"a raw @ in the password",
       args,
       refused("<ID> POST \"/v2021.05/upload\": proxy HTTPS_PROXY=\"http://user:REDACTED@" + at +
               "\" cannot be used: its user name or password holds an unencoded \"@\" (write it "
               "as %40)"),
       {.env = {{"HTTPS_PROXY", "http://user:p@ss-s3cr3t@" + at}}}},
      {"port 99999",
       args,
       refused("<ID> POST \"/v2021.05/upload\": proxy "
               "HTTPS_PROXY=\"http://user:REDACTED@127.0.0.1:99999\" cannot be used: its port is "
               "not a number from 1 to 65535"),
       {.env = {{"HTTPS_PROXY", "http://user:s3cr3t@127.0.0.1:99999"}}}},
  };
  ExpectRuns(kCases, [&](const RunCase<>& c) {
    const size_t tunnels = proxy.tunnels().size();
    const size_t asked = p.fake->Requests(fp::kUploadStep).size();
    RunResult r = p.Run(c.args, {}, c.options);
    if (c.want.code == 0) {
      // Uploaded through the proxy.
      [&] {
        ASSERT_EQ(proxy.tunnels().size(), tunnels + 1);
        EXPECT_EQ(proxy.tunnels().back().line, "CONNECT intake.vexlo-test:" + port + " HTTP/1.1");
        EXPECT_EQ(proxy.tunnels().back().authorization, kBasic);
        EXPECT_EQ(p.fake->Requests(fp::kUploadStep).size(), asked + 1);
      }();
    } else {
      EXPECT_EQ(proxy.tunnels().size(), tunnels);
      EXPECT_EQ(p.fake->Requests(fp::kUploadStep).size(), asked);
    }
    EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos);
    EXPECT_THAT(LogText(p, "INFO"), ::testing::Not(::testing::HasSubstr("s3cr3t")));
    // A refusal's request id changes from run to run.
    return c.want.code == 0 ? r : RunResult{r.exit_code, Stable(r.out), Stable(r.err)};
  });
}

// An answer whose first header line is folded (it begins with blanks, right after the status
// line) is malformed: there is no header for that line to continue. It fails its request
// whatever the answers before it on the same connection were, and no earlier answer's memory
// is touched. From the signed URL, that fails the attempt; from the intake, the try, which is
// made again.
TEST(ObjectsUpload, FoldedFirstHeaderLine) {
  const std::vector<std::pair<std::string, std::string>> folded = {{"  folded", "x"}};
  struct Faults {
    std::vector<fp::Fault> upload, signed_upload;
    size_t requests = 0;
  };
  const std::vector<std::string> args = {"objects",    "upload", "--asset", "up-1",
                                         "--attempts", "1",      "a.txt"};
  const std::string message = "failed to upload paths: \"a.txt\"";
  Intake failure;
  const Expected failed = {
      1, ErrorLine(message),
      "E] uploading file \"a.txt\" to signed URL \"URL?REDACTED\": malformed answer: a header "
      "line continues no header\n"
      "uploadFile(\"a.txt\"): AddObject(\"a.txt\") file upload error: <ID> uploading file "
      "\"a.txt\" to signed URL \"URL?REDACTED\": malformed answer: a header line continues no "
      "header\n" +
          Stable(failure.FailureText({"objects", "upload"}, message))};
  const RunCase<Faults> kCases[] = {
      {"the signed URL's answer",
       args,
       failed,
       {},
       {.signed_upload = {{.http_status = 200, .http_headers = folded, .times = 1}},
        .requests = 1}},
      {"the signed URL's answer after a 503 and a retry",
       args,
       failed,
       {},
       {.upload = {{.http_status = 503, .http_body = "busy", .times = 1}},
        .signed_upload = {{.http_status = 200, .http_headers = folded, .times = 1}},
        .requests = 2}},
      {"the answer to a redirect hop",
       args,
       {0, RawLine("a.txt", "content\n", "a.txt"), ""},
       {},
       {.upload =
            {{.http_status = 307, .http_headers = {{"Location", "/v2021.05/upload"}}, .times = 1},
             {.http_status = 200, .http_headers = folded, .times = 1}},
        .requests = 3}},
  };
  ExpectRuns(kCases, [](const RunCase<Faults>& c) {
    Intake p;
    p.Write("a.txt", "content\n");
    for (const fp::Fault& f : c.extra.upload) p.fake->AddFault(fp::kUploadStep, f);
    for (const fp::Fault& f : c.extra.signed_upload) p.fake->AddFault(fp::kSignedUploadStep, f);
    RunResult r = p.Run(c.args);
    EXPECT_EQ(p.RequestBodies().size(), c.extra.requests);
    EXPECT_EQ(p.SignedUploads(), 1u);
    if (c.want.code == 0) {
      EXPECT_EQ(p.Stored(Sha256Hex("content\n")), "content\n");
      EXPECT_THAT(LogText(p, "WARNING"),
                  ::testing::HasSubstr("malformed answer: a header line continues no header"));
    }
    const std::string url = p.fake->HttpIntakeUrl() + "/signed-upload/signed-1";
    std::string err = Stable(r.err);
    for (size_t at; (at = err.find(url)) != std::string::npos;) err.replace(at, url.size(), "URL");
    return RunResult{r.exit_code, r.out, err};
  });
}

// A file name that is not UTF-8 cannot go into the JSON request: that file fails, the others
// go on.
TEST(ObjectsUpload, NameThatIsNotUTF8) {
  Intake p;
  p.Write("bad\xff", "x");
  p.Write("good", "y");
  RunResult r = p.Upload({"-p", "1", "--attempts", "1", "bad\xff", "good"});
  const std::string message = R"(failed to upload paths: "bad\xff")";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, RawLine("good", "y", "good") + "Error running vexlo: " + message + "\n");
  EXPECT_EQ(Stable(r.err),
            "uploadFile(\"bad\\xff\"): AddObject(\"bad\\xff\") file upload error: <ID> "
            "marshalling file metadata into JSON: proto: field "
            "dravenlok.corumbel.intake.http.api.File.file_path contains invalid UTF-8\n" +
                p.FailureText({"objects", "upload"}, message));
  EXPECT_EQ(p.RequestBodies().size(), 1u);
}

// Short of threads, every file is still uploaded: what cannot have a thread of its own runs
// on one that is there. vexlo runs as a user of its own (so that the limit counts its threads
// alone) under a limit of 4 processes and threads, with 64 workers asked for.
TEST(ObjectsUpload, ShortOfThreadsEveryFileIsUploaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run vexlo as a user of its own";
  for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << "no " << tool;
  }
  Intake p;
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i)
    p.Write("many/f" + std::to_string(i), "content " + std::to_string(i));
  // A user id no other process has, so that the limit counts vexlo's threads only.
  const uid_t uid = 200000 + static_cast<uid_t>(::getpid());
  for (const auto& e : fs::recursive_directory_iterator(p.sb.root())) {
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
  ASSERT_EQ(::chown(p.sb.root().c_str(), uid, uid), 0);
  const std::string id = std::to_string(uid);
  RunResult r = p.sb.RunProgram(
      {"/usr/bin/prlimit", "--nproc=4", "/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
       "--clear-groups", VexloPath(), "objects", "upload", "--asset", "up-1", "-p", "64", "many"},
      {.env = p.env});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  int uploaded = 0;
  for (std::string line; std::getline(lines, line);) uploaded += line.starts_with("Uploaded file");
  EXPECT_EQ(uploaded, kFiles);
  EXPECT_EQ(p.SignedUploads(), static_cast<size_t>(kFiles));
}

// Short of descriptors, every file is still uploaded and the log files are still made: the
// soft limit goes up to the hard one, and where the hard one leaves too little room for -p,
// fewer workers run. The platform holds every instruction answer back, so that every worker
// is busy at once; the first instruction request fails and is retried (a WARNING record),
// and the first upload fails (an ERROR record) and is tried again.
TEST(ObjectsUpload, ShortOfDescriptorsEveryFileIsUploaded) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  constexpr int kFiles = 200;
  for (const std::string limit : {"--nofile=64:4096", "--nofile=128:128"}) {
    SCOPED_TRACE(limit);
    Intake p;
    std::string want;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "many/f" + std::to_string(i);
      p.Write(path, "content " + std::to_string(i));
      want += RawLine(path, "content " + std::to_string(i), path);
    }
    p.fake->AddFault(fp::kUploadStep, {.http_status = 503, .times = 1});
    p.fake->AddFault(fp::kUploadStep, {.delivery = {.delay = std::chrono::milliseconds(200)}});
    p.fake->AddFault(fp::kSignedUploadStep, {.http_status = 500, .times = 1});
    const RunResult r = p.sb.RunProgram({"/usr/bin/prlimit", limit, VexloPath(), "objects",
                                         "upload", "--asset", "up-1", "-p", "200", "many"},
                                        {.env = p.env});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(SortedLines(r.out), SortedLines(want));
    // The one failed upload, of whichever file was first.
    static const std::regex kFailedOnce(
        R"re(E\] uploading file "(many/f[0-9]+)" to signed URL )re"
        R"re("(http://127\.0\.0\.1:[0-9]+/signed-upload/signed-[0-9]+\?REDACTED)" )re"
        R"re(failed \(status 500\), fields: \[key policy\]\n)re"
        R"re(uploadFile\("\1"\): AddObject\("\1"\) file upload error: <ID> uploading file )re"
        R"re("\1" to signed URL "\2" failed \(status 500\): \n)re");
    EXPECT_TRUE(std::regex_match(Stable(r.err), kFailedOnce)) << r.err;
    EXPECT_EQ(p.SignedUploads(), static_cast<size_t>(kFiles + 1));
    EXPECT_THAT(LogText(p, "WARNING"), ::testing::HasSubstr("failed to get upload instructions"));
    EXPECT_THAT(LogText(p, "ERROR"), ::testing::HasSubstr("failed (status 500)"));
  }
}

// A server that closes each connection after its answer, as HTTP/1.1 allows: without a word,
// at the moment the next request on it arrives, or saying so. Every file goes through at one
// attempt, each with one answered instruction request and one upload: a request that met the
// close before any answer goes again on a connection of its own, its body read anew.
TEST(ObjectsUpload, AServerThatClosesEveryConnection) {
  constexpr int kFiles = 100;
  struct Case {
    std::string name, workers;
    fp::Delivery delivery;
  };
  const Case kCases[] = {
      {"closed without a word", "4", {.close_after = true}},
      {"closed without a word", "50", {.close_after = true}},
      {"closed as announced", "4", {.close_announced = true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + ", -p " + c.workers);
    Intake p;
    std::string want;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "many/f" + std::to_string(i);
      // Large enough that an upload is still being sent when the close meets it.
      const std::string content = std::string(64 << 10, 'x') + std::to_string(i);
      p.Write(path, content);
      want += RawLine(path, content, path);
    }
    p.fake->AddFault(fp::kUploadStep, {.delivery = c.delivery});
    p.fake->AddFault(fp::kSignedUploadStep, {.delivery = c.delivery});
    RunResult r = p.Upload({"-p", c.workers, "--attempts", "1", "many"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(SortedLines(r.out), SortedLines(want));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(p.RequestBodies().size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(p.SignedUploads(), static_cast<size_t>(kFiles));
    EXPECT_EQ(p.fake->Snapshot().uploads.size(), static_cast<size_t>(kFiles));
  }
}
}  // namespace
}  // namespace vexlo::tests::e2e
