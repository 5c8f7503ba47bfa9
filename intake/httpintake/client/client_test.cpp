// End-to-end tests of the intake client against a small HTTP server on 127.0.0.1: the
// instruction request and the form byte for byte, retries, the answers, the safety checks on
// upload instructions, and what the diagnostic records show.
#include "intake/httpintake/client/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "base/log/log.h"

namespace vexlo::intake::httpintake::client {
namespace {

namespace api = ::dravenlok::corumbel::intake::http::api;
namespace fs = std::filesystem;
using base::context::CallContext;
using base::net::HttpClient;
using namespace std::chrono_literals;

// The secret test values share the text "s3cr3t", so one search of a log or an error message for
// it finds a leak of the token, the password or the signature alike.
constexpr const char* kToken = "tok-s3cr3t-upload-token";
constexpr const char* kPassword = "pw-s3cr3t";
constexpr const char* kSignature = "X-Goog-Signature=sig-s3cr3t";
// It has the length of a SHA-256 in hex. Meta() puts it into each file's metadata, and the
// expected request bodies and log payloads repeat it literally.
const std::string kSha(64, 'a');

// The diagnostic records of this test program go to a directory of its own.
class LogDirEnvironment : public testing::Environment {
 public:
  // TMPDIR has to be set before the first record is written, because AllLogs() looks for the log
  // file in this directory alone. Google Test runs this before the first test.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "httpintake_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside the buffer it is given, so the pattern has to be a
    // writable string and holds the real name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Static, so that AllLogs() and the TLS test can read the directory without holding the
  // environment object.
  static inline std::string dir;
};
// Google Test owns the object from here on and deletes it itself. Registering it in a global's
// initializer puts it in place before main runs.
const auto* const kLogDir = testing::AddGlobalTestEnvironment(new LogDirEnvironment);

// Every record written so far (the INFO file holds all severities).
std::string AllLogs() {
  // The client's latest records may still be buffered, so they are pushed to the file before it is
  // read.
  base::log::Flush();
  for (const auto& e : fs::directory_iterator(LogDirEnvironment::dir)) {
    // The first match is returned, so a link that leads to the same log must not count as a file
    // of its own. Other files in the directory, such as the TLS test's cert.pem and key.pem, fail
    // the name check.
    if (!e.is_symlink() && e.path().filename().string().find(".log.INFO.") != std::string::npos) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
  }
  // Without a log file yet, the length is 0, so a test that starts now takes everything written
  // later as its own.
  return "";
}

// One request as a server saw it: `target` keeps the query, `path` is without it. The library's
// Headers type is a multimap that ignores case, so "x-goog-meta-origin" is found as
// "X-Goog-Meta-Origin", and a header sent twice is kept twice.
struct Recorded {
  std::string method, path, target, body;
  httplib::Headers headers;
  // A missing header and an empty one both give "", so tests for absence use HasHeader() instead.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct Reply {
  int status = 200;
  std::string body;
  httplib::Headers headers;
};

// A small HTTP/1.1 server over raw sockets: it reads every request byte for byte (multipart
// bodies included, which the library server would parse), and can drop a connection without
// answering. One thread per connection; connections are kept alive.
class RawHttpServer {
 public:
  // The answer to the n-th request (from 1), or none to close the connection instead.
  using Script = std::function<std::optional<Reply>(const Recorded&, int n)>;

  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back for
  // Base(). The socket listens before the thread starts, so a client that connects early waits in
  // the backlog instead of being refused.
  explicit RawHttpServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Started in the body and not in the initializer list, because the thread uses open_ and
    // conn_threads_, which are declared after it and would not be built yet.
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  // The order matters. Shutting down the listening socket wakes accept(), which ends AcceptLoop();
  // after that join no new connection can appear. Then the open connections are shut down, which
  // wakes the threads blocked in read(), and those can be joined too.
  ~RawHttpServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    accept_thread_.join();
    {
      std::lock_guard lock(mu_);
      // Only a shutdown and no close: Serve() closes the descriptor of its own connection when its
      // read fails.
      for (int c : open_) shutdown(c, SHUT_RDWR);
    }
    // Joined after mu_ has been released, since each Serve() takes mu_ on its way out and would
    // otherwise wait forever. The vector needs no lock here, as the accept thread that fills it
    // has ended.
    for (auto& t : conn_threads_) t.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Returns a copy made under the lock, so a test can look through it while connections are still
  // being served.
  std::vector<Recorded> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void SetScript(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }

  int port = 0;
  // Counts accepted connections, not requests; with keep-alive one connection can carry several.
  // It is atomic because tests read it without taking mu_.
  std::atomic<int> connections{0};

 private:
  // Runs until accept() fails, which is how the destructor ends it. Threads of finished
  // connections stay in conn_threads_ until the destructor joins them.
  void AcceptLoop() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections;
      std::lock_guard lock(mu_);
      // Entered before the thread exists and under the lock, so that Serve() finds its descriptor
      // in open_ when it removes it, however short the connection was.
      open_.push_back(c);
      conn_threads_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Reads more bytes into `buf`; false at the end of the connection.
  static bool Fill(int c, std::string& buf) {
    char tmp[65536];
    // Zero means that the peer closed and a negative value is an error; callers treat both as the
    // end of the connection.
    const ssize_t n = read(c, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }
  // Takes a line (without CR LF) from the front of `buf`.
  static bool Line(int c, std::string& buf, std::string& line) {
    size_t eol;
    // The search runs over the whole buffer after every read, so a CR at the end of one read and
    // the LF at the start of the next are still found as a pair. Bytes behind the line stay in
    // `buf` for the next call.
    while ((eol = buf.find("\r\n")) == std::string::npos) {
      if (!Fill(c, buf)) return false;
    }
    line = buf.substr(0, eol);
    buf.erase(0, eol + 2);
    return true;
  }
  // Moves exactly `n` bytes from the connection to `out`. It appends and doesn't replace, which is
  // what lets Serve() gather the chunks of a body one after the other in the same string. If the
  // connection ends early, `out` is left as it was.
  static bool Take(int c, std::string& buf, size_t n, std::string& out) {
    while (buf.size() < n) {
      if (!Fill(c, buf)) return false;
    }
    out.append(buf, 0, n);
    buf.erase(0, n);
    return true;
  }

  // Handles the requests of one connection in turn: request line, headers, body, record, answer.
  // `buf` lives outside the loop, because a read may bring in bytes of the next request. A broken
  // read, a script without an answer or a short write leaves the loop and closes the connection.
  void Serve(int c) {
    std::string buf;
    for (;;) {
      Recorded r;
      std::string line;
      if (!Line(c, buf, line)) break;
      // For "POST /a?b=1 HTTP/1.1", sp1 is 4 and sp2 is 11, so the target is the 6 characters
      // "/a?b=1" and the path "/a". Without a '?' the find gives npos and the path is the whole
      // target.
      const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      r.path = r.target.substr(0, r.target.find('?'));
      bool ok = true;
      // Ends in two ways: at the empty line that closes the headers, with `ok` true, or at a lost
      // connection, with `ok` false. The check after the loop tells them apart.
      while ((ok = Line(c, buf, line)) && !line.empty()) {
        const size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        // Drops the blanks after the colon. For a value of nothing but blanks the find gives npos,
        // and the erase empties it.
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace(line.substr(0, colon), value);
      }
      if (!ok) break;
      // Undoes the chunked framing, so that `body` holds the payload alone and can be compared
      // with an expected form. Each chunk is a line with its size in hex ("1a" means 26 bytes),
      // that many bytes, and a CR LF; size 0 ends the body.
      if (r.Header("Transfer-Encoding") == "chunked") {
        for (;;) {
          if (!(ok = Line(c, buf, line))) break;
          const size_t size = std::stoul(line, nullptr, 16);
          if (size == 0) {
            ok = Line(c, buf, line);  // the empty trailer line
            break;
          }
          std::string crlf;
          // The data goes to the body first, then the two bytes of the closing CR LF go to a
          // string that is thrown away. The && keeps that order and stops at the first failure.
          if (!(ok = Take(c, buf, size, r.body) && Take(c, buf, 2, crlf))) break;
        }
      } else if (!r.Header("Content-Length").empty()) {
        ok = Take(c, buf, std::stoul(r.Header("Content-Length")), r.body);
      }
      if (!ok) break;
      Script script;
      int n;
      {
        // The request is recorded before the script runs, so one that is then dropped without an
        // answer still counts, and the first request gets n = 1. The script is copied so that it
        // runs without the lock; a slow one holds up neither Requests() nor other connections.
        std::lock_guard lock(mu_);
        requests_.push_back(r);
        n = static_cast<int>(requests_.size());
        script = script_;
      }
      // With no script set, the answer is 404. A script that returns no reply ends the loop, and
      // the client sees the connection close with nothing sent.
      std::optional<Reply> reply = script ? script(r, n) : Reply{.status = 404};
      if (!reply) break;
      // As the connection stays open after an answer, Content-Length is what tells the client
      // where the body ends.
      std::string out = fmt::format("HTTP/1.1 {} Scripted\r\nContent-Length: {}\r\n", reply->status,
                                    reply->body.size());
      for (const auto& [k, v] : reply->headers) out += k + ": " + v + "\r\n";
      out += "\r\n" + reply->body;
      if (write(c, out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    }
    close(c);
    std::lock_guard lock(mu_);
    open_.erase(std::find(open_.begin(), open_.end(), c));
  }

  // Guards script_, requests_, open_ and, while the accept thread runs, conn_threads_.
  std::mutex mu_;
  Script script_;
  std::vector<Recorded> requests_;
  int fd_ = -1;
  std::thread accept_thread_;
  std::vector<int> open_;
  std::vector<std::thread> conn_threads_;
};

// The HTTP intake (the library's server) and its signed-URL endpoint (the raw one, which
// sees the form byte for byte), answering from scripts.
class FakeIntake {
 public:
  FakeIntake()
      : signed_([this](const Recorded& r, int n) -> std::optional<Reply> {
          // The handler is looked up anew for each request, so a test can change on_upload between
          // cases. It is copied under the lock and called without it. Its type returns a plain
          // Reply, so this endpoint cannot drop a connection; a test that needs that uses a
          // RawHttpServer directly.
          std::function<Reply(const Recorded&, int)> script;
          {
            std::lock_guard lock(mu);
            script = on_upload;
          }
          return script ? script(r, n) : Reply{.status = 404};
        }) {
    // The pattern takes a POST to any path, so a wrong path shows up in the recorded target and
    // not as a 404 of the library.
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Recorded r{.method = req.method,
                 .path = req.path,
                 .target = req.target,
                 .body = req.body,
                 .headers = req.headers};
      std::function<Reply(const Recorded&, int)> script;
      int n;
      {
        std::lock_guard lock(mu);
        instruction_requests.push_back(r);
        // Numbered from 1 over the whole life of this object, not per test case; a handler that
        // counts tries relies on a fresh fixture.
        n = static_cast<int>(instruction_requests.size());
        script = on_instructions;
      }
      Reply reply = script ? script(r, n) : Reply{.status = 404};
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      res.set_content(reply.body, "application/json");
    });
    // Without it the server's two writes per answer wait on delayed acknowledgements.
    server.set_tcp_nodelay(true);
    // Binding is separate from serving, so the port is known before the thread starts and Base()
    // is right as soon as the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    // The wait that follows makes sure the server is really running before a test can send to it
    // or the destructor can stop it.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  // stop() makes listen_after_bind() return, without which the join would not end. The raw server
  // is taken down afterwards by its own destructor.
  ~FakeIntake() {
    server.stop();
    thread.join();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string SignedBase() const { return signed_.Base(); }
  // The query carries the secret signature, so a URL that reaches a log or an error uncut is
  // noticed by the tests.
  std::string SignedURL() const { return SignedBase() + "/signed/bucket?" + kSignature; }

  std::vector<Recorded> Instructions() {
    std::lock_guard lock(mu);
    return instruction_requests;
  }
  std::vector<Recorded> Uploads() { return signed_.Requests(); }

  // Guards the two handlers and instruction_requests where the server threads read or change them.
  std::mutex mu;
  std::function<Reply(const Recorded&, int)> on_instructions;
  std::function<Reply(const Recorded&, int)> on_upload;
  std::vector<Recorded> instruction_requests;

  httplib::Server server;
  int port = 0;
  std::thread thread;
  // Declared last on purpose: its script uses `mu` and on_upload, so it has to be built after them
  // and destroyed, with its threads joined, before them.
  RawHttpServer signed_;
};

// A content source that counts its reads.
class CountingReader final : public Reader {
 public:
  explicit CountingReader(std::string data) : data_(std::move(data)), r_(data_) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Counts calls, not bytes, so even a read that finds the end counts. Zero therefore shows that
    // the client did not touch the content.
    ++reads;
    return r_.Read(buf, n);
  }
  int reads = 0;

 private:
  // Must stay ahead of r_, which is initialized from it; members are built in the order of their
  // declaration.
  std::string data_;
  StringReader r_;
};

// Gives some bytes, then fails.
class FailingReader final : public Reader {
 public:
  // The first call gives at most 5 bytes, "start", or "sta" if n is 3; the second call fails. The
  // error thus comes when part of the content has already been handed over.
  Result<size_t> Read(char* buf, size_t n) override {
    if (given_) return Fail(errors::New("disk on fire"));
    given_ = true;
    const size_t k = std::min<size_t>(n, 5);
    std::memcpy(buf, "start", k);
    return k;
  }

 private:
  bool given_ = false;
};

// Size, format, path and password are set even when they hold their defaults. The protobuf JSON
// form leaves such values out: a size of 0, the RAW format and an empty path don't appear in the
// expected bodies.
api::File Meta(std::string path, uint64_t size, api::File::Format format = api::File::RAW,
               std::string password = "") {
  api::File f;
  f.mutable_expected_attributes()->add_identifiers()->set_sha256(kSha);
  f.mutable_expected_attributes()->set_size(size);
  f.set_file_path(std::move(path));
  f.set_format(format);
  f.set_password(std::move(password));
  return f;
}

using Json = nlohmann::ordered_json;

// An answer with exactly one action, the shape that the client accepts. Json::array makes the
// one-element list explicit, as plain braces could be read as the element itself.
std::string ActionAnswer(Json action) {
  return Json{{"fileActions", Json::array({action})}}.dump();
}

// The file path "ignored" differs from what tests put into Meta(), so a form that took its file
// name from the answer would fail the comparison. Json is the ordered type, so the form fields are
// written into the answer in the order the test lists them.
Json UploadAction(const std::string& url, Json fields = Json::object(),
                  Json headers = Json::object(), std::string method = "POST") {
  return Json{{"filePath", "ignored"}, {"uploadUrl", url}, {"fileField", "file"},
              {"method", method},      {"fields", fields}, {"headers", headers},
              {"action", "UPLOAD"}};
}

// An action without a URL, method or fields, for answers that ask for no upload.
Reply Answer(std::string action) { return Reply{.body = ActionAnswer(Json{{"action", action}})}; }

// The boundary of a multipart content type, checked for its form.
std::string BoundaryOf(const std::string& content_type) {
  // The whole value has to match, so a further parameter, upper-case digits or another length
  // gives "". Callers then fail on the empty boundary instead of comparing with a wrong one.
  static const std::regex kType("multipart/form-data; boundary=([0-9a-f]{60})");
  std::smatch m;
  if (!std::regex_match(content_type, m, kType)) return "";
  return m[1];
}

// The content of the file part of a form whose last part is the file.
std::string FilePartContent(const std::string& body, const std::string& boundary) {
  // Cuts the content out between the file part's blank line and the closing boundary. With a
  // boundary of 60 digits the tail is 68 bytes, so a body whose content starts at 200 and that is
  // 278 bytes long holds 10 bytes of content. On failure a marker text is returned, which then
  // shows up in the failed comparison.
  const size_t start = body.find("Content-Type: application/octet-stream\r\n\r\n");
  if (start == std::string::npos) return "<no file part>";
  const size_t from = start + std::strlen("Content-Type: application/octet-stream\r\n\r\n");
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  if (!body.ends_with(tail)) return "<no closing boundary>";
  return body.substr(from, body.size() - tail.size() - from);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice
  // in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Each test gets servers, an HTTP client and an intake client of its own. The replaced clock makes
// retries return at once and notes the waits, so a test can check the full schedule without
// spending the time.
class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    client_.SetRetryClock(clock_);
    // All tests of the process write to one log, so its present length marks where this test's
    // records begin.
    log_start_ = AllLogs().size();
  }

  // The records written since the test began.
  std::string NewLogs() { return AllLogs().substr(log_start_); }

  // The cast to whole milliseconds cuts off fractions, so a wait of 5062.5 ms is reported as 5062.
  std::vector<long> WaitsMs() const {
    std::lock_guard lock(sleeps_mu_);
    std::vector<long> out;
    for (auto d : sleeps_) {
      out.push_back(
          static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
    }
    return out;
  }

  // For tests that need another base URL than the fixture's client; the HTTP client and the
  // recording clock are the same.
  Client MakeClient(std::string base) {
    Client c = NewHttp(std::move(base), http_);
    c.SetRetryClock(clock_);
    return c;
  }

  static std::shared_ptr<HttpClient> NoProxyHttp() {
    // The lookup finds no variable, so proxy settings of the machine that runs the tests cannot
    // divert the requests.
    return std::make_shared<HttpClient>(
        HttpClient::Options{.getenv = [](const char*) { return std::optional<std::string>(); }});
  }

  FakeIntake intake_;
  std::shared_ptr<HttpClient> http_ = NoProxyHttp();
  // Mutable because WaitsMs() is const and still has to lock it.
  mutable std::mutex sleeps_mu_;
  std::vector<base::retry::Duration> sleeps_;
  // Time stands still, sleeping only takes a note, and the random value is the middle of its
  // range, so the waits come out at their nominal length and are the same in every run.
  base::retry::Clock clock_{
      .Now = [] { return std::chrono::steady_clock::time_point{}; },
      .Sleep =
          [this](base::retry::Duration d) {
            std::lock_guard lock(sleeps_mu_);
            sleeps_.push_back(d);
          },
      .Random = [] { return 0.5; },
  };
  // Declared after intake_ and http_, since its initializer needs the server's port and the shared
  // HTTP client.
  Client client_ = NewHttp(intake_.Base(), http_);
  size_t log_start_ = 0;
};

// Each wait is 1.5 times the one before, from 1000 ms; the last two are 5062.5 and 7593.75 with
// the fraction cut off. Six waits lie between seven tries.
const std::vector<long> kNominalWaitsMs = {1000, 1500, 2250, 3375, 5062, 7593};

// Checks how the request URL is put together from the base, and the exact JSON. The scripted
// answer asks for no upload, so each case ends after one request.
TEST_F(ClientTest, InstructionRequestByteForByte) {
  struct Case {
    std::string name;
    std::string base_suffix;
    api::File meta;
    std::string want_target;
    std::string want_body;
  };
  // Stops right after the list of identifiers. Each case goes on from there, either with the size
  // or, when nothing else is set, with "}}]}", which closes the attributes, the file, the list and
  // the message.
  const std::string files_prefix =
      std::string(R"({"asset":{"id":")") + kToken +
      R"("},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" + kSha + R"("}])";
  // The size is a quoted number because protobuf's JSON form writes 64-bit integers as strings.
  // The bases show that the API path is added to the base's own path, that "/a//b/../c/." becomes
  // "/a/c", and that a query stays behind the joined path.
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
  intake_.on_instructions = [](const Recorded&, int) { return Answer("NO_ACTION_ALREADY_EXISTS"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps its records over all cases, so each case compares with the count at its own
    // start.
    const size_t before = intake_.Instructions().size();
    Client client = MakeClient(intake_.Base() + c.base_suffix);
    CountingReader content("abc");
    errors::Status s = client.AddObject(CallContext(), content, kToken, c.meta);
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
  // Two values under one key: the header takes the first, "key-1".
  CallContext ctx =
      CallContext().WithMetadata("authorization", "key-1").WithMetadata("authorization", "key-2");
  ASSERT_TRUE(client_.AddObject(ctx, content, kToken, Meta("a", 3)));
  ASSERT_EQ(intake_.Instructions().size(), 1u);
  EXPECT_EQ(intake_.Instructions()[0].Header("Authorization"), "key-1");
}

// The action's name is compared exactly, so "upload" in lower case is an unknown action. An
// unknown one is an error from a well-formed answer, and asking again would not help, so it is not
// retried.
TEST_F(ClientTest, ActionsThatSendNoContent) {
  struct Case {
    std::string action;
    std::string want_error;  // empty: success
  };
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
    errors::Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
    if (c.want_error.empty()) {
      EXPECT_TRUE(s) << s.error().message();
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().message().starts_with("<")) << "a structured error";
      EXPECT_TRUE(s.error().message().ends_with("> " + c.want_error)) << s.error().message();
    }
    EXPECT_EQ(content.reads, 0);
    EXPECT_EQ(intake_.Instructions().size(), before + 1) << "one request, no retry";
  }
  EXPECT_TRUE(intake_.Uploads().empty());
}

// Compares the whole form, with its parts in order and its escapes. Quotes and backslashes in
// names get a backslash, and CR and LF are written as %0D and %0A so that a name cannot end its
// header line.
TEST_F(ClientTest, FormByteForByte) {
  struct Case {
    std::string name;
    std::string file_path;
    Json fields;
    std::string want_disposition;
    std::string want_fields;  // the parts ahead of the file part, boundary written as @
  };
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
    errors::Status s =
        client_.AddObject(CallContext(), reader, kToken, Meta(c.file_path, content.size()));
    ASSERT_TRUE(s) << s.error().message();
    std::vector<Recorded> ups = intake_.Uploads();
    ASSERT_EQ(ups.size(), before + 1);
    const Recorded& u = ups.back();
    EXPECT_EQ(u.method, "POST");
    EXPECT_EQ(u.target, std::string("/signed/bucket?") + kSignature);
    // The boundary differs from upload to upload, so the expected form can be built only after the
    // client's own has been read from the header.
    const std::string boundary = BoundaryOf(u.Header("Content-Type"));
    ASSERT_FALSE(boundary.empty()) << u.Header("Content-Type");
    EXPECT_EQ(u.Header("X-Goog-Meta-Origin"), "vexlo");
    // The content comes from a reader, so it is sent in chunks without a length up front. The raw
    // server has already removed the framing from the recorded body.
    EXPECT_EQ(u.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(u.HasHeader("Content-Length"));
    // libcurl can add "Expect: 100-continue" by itself. The raw server doesn't answer it, so each
    // upload would first sit out libcurl's wait.
    EXPECT_FALSE(u.HasHeader("Expect"));
    // The scripted answer asks for "content-type: text/plain". The count ignores case, so a second
    // header in that spelling would make it 2.
    EXPECT_EQ(u.headers.count("Content-Type"), 1u) << "the answer's Content-Type is replaced";

    // The boundary is made of hex digits, so it holds no '$' that regex_replace would treat as a
    // reference.
    std::string want = std::regex_replace(c.want_fields, std::regex("@"), boundary);
    want += "--" + boundary + "\r\n";
    want += "Content-Disposition: " + c.want_disposition + "\r\n";
    want += "Content-Type: application/octet-stream\r\n\r\n";
    want += content;
    want += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(u.body, want);
  }
  EXPECT_TRUE(WaitsMs().empty());
}

// The raw server takes any method, so only the recorded one can tell whether PUT was used.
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

// Several threads use one client at once, each with a file of its own. Mixed-up buffers or URLs
// would show as a wrong length or wrong bytes.
TEST_F(ClientTest, ConcurrentLargeUploadsShareOneClient) {
  constexpr int kFiles = 6;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // Each file is 7919 bytes longer than the one before, from 5242880 to 5282475 bytes, so two
    // swapped uploads already differ in size.
    std::string c(5 * 1024 * 1024 + 7919 * i, '\0');
    // A xorshift generator with a different, nonzero start for each file gives varied bytes that
    // are the same in every run. A start of zero would yield nothing but zeros.
    uint32_t x = 2463534242u + i;
    for (char& ch : c) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      ch = static_cast<char>(x);
    }
    contents.push_back(std::move(c));
  }
  // The handler runs for several requests at once and in no fixed order, so it takes the file's
  // name from the request and puts it into the URL: "f3" is sent to "/signed/f3?sig=1".
  intake_.on_instructions = [&](const Recorded& r, int) {
    const std::string path = Json::parse(r.body)["files"][0]["filePath"];
    return Reply{
        .body = ActionAnswer(UploadAction(intake_.SignedBase() + "/signed/" + path + "?sig=1"))};
  };
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 201}; };

  std::vector<std::thread> threads;
  // One slot per thread, so the threads need no lock; the slots are read after the joins.
  std::vector<std::optional<Error>> errs(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    threads.emplace_back([&, i] {
      std::istringstream in(contents[i]);
      IstreamReader reader(in);
      errors::Status s = client_.AddObject(CallContext(), reader, kToken,
                                           Meta("f" + std::to_string(i), contents[i].size()));
      if (!s) errs[i] = s.error();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kFiles; ++i) EXPECT_FALSE(errs[i]) << errs[i]->message();

  std::vector<Recorded> ups = intake_.Uploads();
  ASSERT_EQ(ups.size(), static_cast<size_t>(kFiles));
  for (const Recorded& u : ups) {
    // The uploads arrive in no fixed order, so the file's index is read back from the path:
    // "/signed/f3" gives 3.
    const int i = std::stoi(u.path.substr(std::strlen("/signed/f")));
    const std::string got = FilePartContent(u.body, BoundaryOf(u.Header("Content-Type")));
    EXPECT_EQ(got.size(), contents[i].size()) << u.path;
    // EXPECT_TRUE and not EXPECT_EQ, which would print megabytes of binary data on a failure.
    EXPECT_TRUE(got == contents[i]) << u.path;
  }
}

TEST_F(ClientTest, ServerErrorsAreRetriedAndLoggedWithoutSecrets) {
  intake_.on_instructions = [&](const Recorded&, int n) {
    // The first request gets 503 and the second 500; the third succeeds. Two failures mean two
    // waits and two records.
    if (n <= 2) return Reply{.status = n == 1 ? 503 : 500, .body = "busy"};
    return Reply{.body = ActionAnswer(UploadAction(intake_.SignedURL()))};
  };
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
  StringReader content("abc");
  errors::Status s = client_.AddObject(CallContext(), content, kToken,
                                       Meta("dir/a.zip", 3, api::File::ZIP, kPassword));
  ASSERT_TRUE(s) << s.error().message();

  std::vector<Recorded> got = intake_.Instructions();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, got[2].body) << "every try sends the same request";
  EXPECT_NE(got[0].body.find(kPassword), std::string::npos) << "the request carries the password";
  EXPECT_EQ(intake_.Uploads().size(), 1u);
  EXPECT_EQ(WaitsMs(), (std::vector<long>{1000, 1500}));

  const std::string logs = NewLogs();
  // What the log may show of the request: the token is replaced by REDACTED, and the password is
  // missing together with its key, so not even its presence shows.
  const std::string payload =
      R"({"asset":{"id":"REDACTED"},"files":[{"expectedAttributes":{"identifiers":[{"sha256":")" +
      kSha + R"("}],"size":"3"},"filePath":"dir/a.zip","format":"ZIP"}]})";
  for (auto [status, wait] : {std::pair{503, "1s"}, std::pair{500, "1.5s"}}) {
    // The doubled braces are for fmt, which turns "\d{{4}}" into the regex "\d{4}". Dots in the
    // address and in "1.5s" are escaped first, or they would match any character. The 36
    // characters in angle brackets are the request id.
    const std::regex record(fmt::format(
        R"(\nW\d{{4}} [0-9:.]{{15}} +\d+ client\.cpp:\d+\] )"
        R"(httpintake\.Client\.AddObject\("dir/a\.zip", size: 3\): failed to get upload )"
        R"(instructions from {}/v2021\.05/upload, will retry in {}: <[0-9a-f-]{{36}}> POST )"
        R"("/v2021\.05/upload" response has status code {}, want 200 -- request payload: )",
        std::regex_replace(intake_.Base(), std::regex(R"([.])"), R"(\.)"),
        std::regex_replace(wait, std::regex(R"([.])"), R"(\.)"), status));
    EXPECT_TRUE(std::regex_search(logs, record)) << logs;
  }
  // The newline in the search text shows that the payload ends the record. Both failed tries log
  // it.
  EXPECT_EQ(Count(logs, "-- request payload: " + payload + "\n"), 2) << logs;
  EXPECT_EQ(logs.find(kToken), std::string::npos) << logs;
  EXPECT_EQ(logs.find(kPassword), std::string::npos) << logs;
}

// Uses a raw server, as FakeIntake has no way to hang up. The first request is read and gets no
// answer, which libcurl reports as an empty reply; the second try needs a new connection, hence
// the count of 2.
TEST_F(ClientTest, DroppedConnectionIsRetried) {
  RawHttpServer raw([](const Recorded&, int n) -> std::optional<Reply> {
    if (n == 1) return std::nullopt;
    return Reply{.body = ActionAnswer(Json{{"action", "NO_ACTION_EXCLUDED_BY_FILTER"}})};
  });
  Client client = MakeClient(raw.Base());
  StringReader content("abc");
  errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(raw.connections, 2);
  EXPECT_EQ(WaitsMs(), (std::vector<long>{1000}));
  const std::string logs = NewLogs();
  EXPECT_NE(logs.find(R"(will retry in 1s: <)"), std::string::npos) << logs;
  EXPECT_NE(logs.find(R"(> POST "/v2021.05/upload": Empty reply from server -- request payload)"),
            std::string::npos)
      << logs;
}

// A bad answer to the instruction request is tried again whatever its kind, also a 400 or a 200
// with unusable content. After seven tries the failure is returned.
TEST_F(ClientTest, InstructionFailuresUseEveryTry) {
  struct Case {
    std::string name;
    Reply reply;
    std::string want;  // the message after the request id
    // Whether the error must also match ErrNoFileActions(), so that callers can recognize this
    // kind without reading its text.
    bool no_actions = false;
  };
  // Bodies of 200 and 400 answers are decoded: a 400 with JSON gives the platform's message, and a
  // 400 with HTML a decoding error. 201 and 502 fail on the status alone, although their body is
  // valid JSON.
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
       {.status = 200, .body = R"({"fileActions":[{"uploadUrl":"https://h/p?X-Goog-Signature=s3cr)"},
       R"(decoding JSON answer ({"fileActions":[{"uploadUrl":"https://h/p?REDACTED): [json.exception)"},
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
    {
      std::lock_guard lock(sleeps_mu_);
      // The waits pile up over the cases, and each case expects exactly its own six.
      sleeps_.clear();
    }
    const size_t before = intake_.Instructions().size();
    const size_t logs_before = NewLogs().size();
    intake_.on_instructions = [&](const Recorded&, int) { return c.reply; };
    CountingReader content("");
    errors::Status s = client_.AddObject(CallContext(), content, kToken, Meta("", 0));
    ASSERT_FALSE(s);
    const std::string msg = s.error().message();
    EXPECT_TRUE(std::regex_search(msg, std::regex("^<[0-9a-f-]{36}> "))) << msg;
    // The id's prefix is "<", 36 characters and "> ", which makes 39; the message proper starts
    // there. The other tests cut at the same place.
    EXPECT_TRUE(msg.substr(39).starts_with(c.want)) << msg;
    EXPECT_EQ(s.error().Is(ErrNoFileActions()), c.no_actions);
    // One first try and six retries.
    EXPECT_EQ(intake_.Instructions().size(), before + 7);
    EXPECT_EQ(WaitsMs(), kNominalWaitsMs);
    EXPECT_EQ(content.reads, 0);
    const std::string logs = NewLogs().substr(logs_before);
    // One record for each retry announced; the last failure has no retry to announce. The size of
    // 0 is shown as unspecified.
    EXPECT_EQ(Count(logs, R"(] httpintake.Client.AddObject("", size: <unspecified>): )"), 6)
        << logs;
    EXPECT_EQ(logs.find("s3cr3t"), std::string::npos) << logs;
    EXPECT_EQ(msg.find("s3cr3t"), std::string::npos) << msg;
  }
  EXPECT_TRUE(intake_.Uploads().empty());
  EXPECT_EQ(ErrNoFileActions().message().substr(39), "returned no upload instructions");
}

// Once the upload has been sent, a failure is final: one instruction request, one upload, no wait,
// even for a 503. The content comes from a reader that has been consumed by then.
TEST_F(ClientTest, UploadAnswersAreNotRetried) {
  struct Case {
    Reply reply;
    std::string want;  // empty: success; else the message after the request id
  };
  // The form in which the signed URL may appear: everything behind the '?' is replaced.
  const std::string shown = intake_.SignedBase() + "/signed/bucket?REDACTED";
  // 200, 201 and 204 count as success. A 302 is reported as a failure and its Location is not
  // followed, so the content isn't sent on to another place.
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
  };
  intake_.on_instructions = [&](const Recorded&, int) {
    // One field value is a signature as well; the test looks for "fsig" to see that values stay
    // out of the log.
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
    errors::Status s = client_.AddObject(CallContext(), content, kToken, Meta("up.bin", 7));
    EXPECT_EQ(intake_.Uploads().size(), ups + 1);
    EXPECT_EQ(intake_.Instructions().size(), asks + 1);
    const std::string logs = NewLogs().substr(logs_before);
    if (c.want.empty()) {
      EXPECT_TRUE(s) << s.error().message();
      EXPECT_EQ(logs, "");
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().substr(39), c.want);
    // The record names the form fields in place of the answer's body, which goes into the returned
    // error.
    const std::string record = fmt::format(
        "] uploading file \"up.bin\" to signed URL \"{}\" failed (status {}), fields: [key "
        "x-goog-signature]\n",
        shown, c.reply.status);
    // "E" is the severity letter at the start of a record, and it has to be the first thing this
    // upload logged.
    EXPECT_TRUE(logs.starts_with("E")) << logs;
    EXPECT_NE(logs.find(record), std::string::npos) << logs;
    EXPECT_EQ(logs.find("sig-s3cr3t"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("fsig"), std::string::npos) << "field values stay out: " << logs;
  }
  EXPECT_TRUE(WaitsMs().empty());
}

// The headers and method come from the server's answer and are checked before anything is sent, so
// a CR LF in them cannot add lines to the request. Names that govern the framing or the
// destination, such as Host and Content-Length, are refused in any case of letters.
TEST_F(ClientTest, UnsafeUploadInstructionsFailTheFile) {
  struct Case {
    std::string name;
    Json headers;
    std::string method;
    std::string want;  // the message after the request id
  };
  // The expected texts are raw strings, so "\r\n" in them is a backslash and a letter: the error
  // shows control characters escaped. The value with a NUL is built with its length of 3, as a
  // plain literal would end at the NUL.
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
  // The server would accept an upload, so a check that let one through would turn the case into a
  // success and fail the test.
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intake_.on_instructions = [&](const Recorded&, int) {
      return Reply{.body = ActionAnswer(
                       UploadAction(intake_.SignedURL(), Json::object(), c.headers, c.method))};
    };
    CountingReader content("abc");
    errors::Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().substr(39), c.want);
    EXPECT_EQ(content.reads, 0);
  }
  EXPECT_TRUE(intake_.Uploads().empty());
}

TEST_F(ClientTest, UploadTransportFailures) {
  // A port with nobody listening: bind one, note it, close it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  struct Case {
    std::string name;
    std::string url;
    std::string want_prefix;  // the message after the request id
  };
  // The first two URLs can be parsed and fail in the transfer, hence "uploading"; the third
  // already fails while the request is built. All three errors quote the URL without its query.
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
    const size_t logs_before = NewLogs().size();
    intake_.on_instructions = [&](const Recorded&, int) {
      return Reply{.body = ActionAnswer(UploadAction(c.url))};
    };
    StringReader content("abc");
    errors::Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
    ASSERT_FALSE(s);
    const std::string msg = s.error().message();
    EXPECT_TRUE(msg.substr(39).starts_with(c.want_prefix)) << msg;
    // The cause's wording comes from lower layers, so the test asks only that there is one.
    EXPECT_GT(msg.size(), 39 + c.want_prefix.size()) << "the cause follows: " << msg;
    EXPECT_EQ(msg.find("s3cr3t"), std::string::npos) << msg;
    const std::string logs = NewLogs().substr(logs_before);
    EXPECT_EQ(logs.find("s3cr3t"), std::string::npos) << logs;
    // A URL that cannot be parsed fails before the upload starts, so no upload record is looked
    // for in that case.
    if (c.want_prefix.starts_with("uploading")) {
      EXPECT_NE(logs.find("] " + c.want_prefix), std::string::npos) << logs;
    }
  }
  EXPECT_TRUE(WaitsMs().empty());
}

// The reader fails on its second call, when the form is already under way. Its error text has to
// reach the caller as the cause, and the file is not tried again.
TEST_F(ClientTest, ContentReadErrorFailsTheUpload) {
  intake_.on_instructions = [&](const Recorded&, int) {
    return Reply{.body = ActionAnswer(UploadAction(intake_.SignedURL()))};
  };
  intake_.on_upload = [](const Recorded&, int) { return Reply{.status = 204}; };
  FailingReader content;
  errors::Status s = client_.AddObject(CallContext(), content, kToken, Meta("a", 3));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message().substr(39), "uploading file \"a\" to signed URL \"" +
                                                intake_.SignedBase() +
                                                "/signed/bucket?REDACTED\": disk on fire");
  EXPECT_EQ(intake_.Instructions().size(), 1u);
}

// An ended context makes each try fail at once, yet the retry loop runs to its end. With a passed
// deadline no request is sent; with the cancellation exactly the first one is.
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
    {
      std::lock_guard lock(sleeps_mu_);
      sleeps_.clear();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, released = false, left = false;
    // Holds the answer back until `released`, which is set after AddObject() has returned, so the
    // first try can end only through the cancellation. `left` is set under the lock, which is
    // freed as the handler returns, so the test cannot pass its last wait while the handler still
    // uses `cv`.
    intake_.on_instructions = [&](const Recorded&, int) {
      std::unique_lock lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      left = true;
      cv.notify_all();
      return Answer("NO_ACTION_ALREADY_EXISTS");
    };
    const size_t before = intake_.Instructions().size();
    CallContext ctx = c.cancel_during_first_try
                          ? CallContext().WithCancel()
                          : CallContext().WithDeadline(CallContext::Clock::now() - 1s);
    std::thread canceller;
    if (c.cancel_during_first_try) {
      // Waits until the server has the request in hand; cancelling earlier could stop it before it
      // was sent, and the count of requests would be 0.
      canceller = std::thread([&] {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return entered; });
        ctx.Cancel();
      });
    }
    StringReader content("abc");
    errors::Status s = client_.AddObject(ctx, content, kToken, Meta("a", 3));
    {
      std::lock_guard lock(mu);
      released = true;
      cv.notify_all();
    }
    if (canceller.joinable()) canceller.join();
    {
      // The server's handler holds on to `mu` and `cv` until it has left; they end with this
      // iteration.
      std::unique_lock lock(mu);
      // With the passed deadline the handler is never entered, so there is nothing to wait for;
      // without `!entered` the test would hang.
      cv.wait(lock, [&] { return !entered || left; });
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message().substr(39), c.want);
    EXPECT_TRUE(
        s.error().Is(c.cancel_during_first_try ? errors::Canceled() : errors::DeadlineExceeded()));
    EXPECT_EQ(WaitsMs(), kNominalWaitsMs) << "the waits do not watch the context";
    EXPECT_EQ(intake_.Instructions().size(), before + (c.cancel_during_first_try ? 1 : 0));
  }
}

TEST_F(ClientTest, ProxiesComeFromOurOwnLookup) {
  RawHttpServer proxy([](const Recorded&, int) -> std::optional<Reply> {
    return Answer("NO_ACTION_ALREADY_EXISTS");
  });
  // HTTP_PROXY names the proxy for an http URL: the request goes to it in absolute form.
  {
    auto http = std::make_shared<HttpClient>(
        HttpClient::Options{.getenv = [&](const char* name) -> std::optional<std::string> {
          // Any other variable is reported as unset, so the proxy can have come from this name
          // alone.
          if (std::string_view(name) == "HTTP_PROXY") return proxy.Base();
          return std::nullopt;
        }});
    // The .invalid domain is reserved and doesn't resolve, so the call can succeed only if the
    // name is left to the proxy.
    Client client = NewHttp("http://intake.invalid/base", http);
    client.SetRetryClock(clock_);
    StringReader content("abc");
    errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, "http://intake.invalid/base/v2021.05/upload");
  }
  // libcurl's own reading of the environment is off: ALL_PROXY and a lower-case http_proxy
  // would send this loopback request to the proxy.
  {
    setenv("ALL_PROXY", proxy.Base().c_str(), 1);
    setenv("http_proxy", proxy.Base().c_str(), 1);
    intake_.on_instructions = [](const Recorded&, int) {
      return Answer("NO_ACTION_ALREADY_EXISTS");
    };
    // Made without options, so the getenv replacement of the fixture doesn't apply and the real
    // environment is in play.
    auto http = std::make_shared<HttpClient>();
    Client client = NewHttp(intake_.Base(), http);
    StringReader content("abc");
    errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
    // The variables belong to the whole process. They are removed before the first ASSERT, which
    // could leave the test early and pass them on to later ones.
    unsetenv("ALL_PROXY");
    unsetenv("http_proxy");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(intake_.Instructions().size(), 1u);
    // Still the one request from the first block: this one did not go through the proxy.
    EXPECT_EQ(proxy.Requests().size(), 1u);
  }
}

// Writes a self-signed certificate for 127.0.0.1 and its key to the two paths.
void WriteSelfSignedCert(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from a minute ago for an hour ahead, so the certificate is not refused for its dates.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Subject and issuer are the same, which makes it self-signed. The signature covers the encoded
  // fields, so signing has to come after all of them are set.
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  FILE* f = std::fopen(cert_path.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "w");
  // No cipher and no passphrase: the key is written in the clear, so the test server can load it
  // without asking.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

TEST_F(ClientTest, TLSIsVerifiedAgainstTheSystemRoots) {
  // The files go into the log directory, which is removed at the end of the run.
  const std::string cert = LogDirEnvironment::dir + "/cert.pem";
  const std::string key = LogDirEnvironment::dir + "/key.pem";
  WriteSelfSignedCert(cert, key);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  std::atomic<int> served{0};
  tls.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(Answer("NO_ACTION_ALREADY_EXISTS").body, "application/json");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread t([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);

  Client client = MakeClient("https://127.0.0.1:" + std::to_string(port));
  StringReader content("abc");
  errors::Status s = client.AddObject(CallContext(), content, kToken, Meta("a", 3));
  // The server is stopped and its thread joined before the first ASSERT; leaving the test with a
  // running thread would end the whole program.
  tls.stop();
  t.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().substr(39).starts_with(
      R"(POST "/v2021.05/upload": SSL certificate problem)"))
      << s.error().message();
  // The handler did not run, so the token was not sent to a server that could not prove who it is.
  // The failed handshake is still retried like other transport errors.
  EXPECT_EQ(served, 0);
  EXPECT_EQ(WaitsMs(), kNominalWaitsMs);
}

TEST_F(ClientTest, FailuresBeforeTheFirstRequest) {
  struct Case {
    std::string name;
    std::string base;
    api::File meta;
    std::string want_prefix;
    // Whether the message starts with a request id, which is then cut off before the comparison.
    bool structured;
  };
  // The bytes FF and FE cannot occur in UTF-8, so the name cannot be written as JSON. Both
  // failures depend on the input alone and come before the retry loop, so there is neither a
  // request nor a wait.
  const std::vector<Case> cases = {
      {"file name not UTF-8", intake_.Base(), Meta("bad\xff\xfe.bin", 3),
       "marshalling file metadata into JSON: ", true},
      {"base not a URL", "not a url", Meta("a", 3), "parse \"not a url\": ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = MakeClient(c.base);
    CountingReader content("abc");
    errors::Status s = client.AddObject(CallContext(), content, kToken, c.meta);
    ASSERT_FALSE(s);
    std::string msg = s.error().message();
    if (c.structured) {
      EXPECT_TRUE(msg.starts_with("<")) << msg;
      msg = msg.substr(39);
    }
    EXPECT_TRUE(msg.starts_with(c.want_prefix)) << msg;
    EXPECT_GT(msg.size(), c.want_prefix.size()) << msg;
  }
  EXPECT_TRUE(intake_.Instructions().empty());
  EXPECT_TRUE(WaitsMs().empty());
}

}  // namespace
}  // namespace vexlo::intake::httpintake::client
