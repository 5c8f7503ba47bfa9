/*
 * Runs two scripted servers on loopback and records what they receive: an httplib server answers
 * instruction requests, and a raw socket server answers uploads with their bodies left unparsed.
 * Both store a request and copy the current script under a mutex, then call the script with the
 * mutex released, so a script may itself query the records. Requests are numbered from 1 per
 * server, not per connection. The fixture points a client at these servers and measures its log
 * output from the offset that SetUp takes.
 */
#include "intake/httpintake/client/client_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include "base/file/file.h"
#include "base/log/log.h"
#include "tests/util.h"

namespace vexlo::intake::httpintake::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The diagnostic records of this test program go to a directory of its own.
const tests::TmpdirEnvironment* const kLogDir = tests::AddTmpdirEnvironment();

// Reads more bytes into `buf`; false at the end of the connection.
bool Fill(int c, std::string& buf) {
  char tmp[65536];
  const ssize_t n = read(c, tmp, sizeof tmp);
  // An error ends the connection just as 0 does; `buf` keeps the bytes it already had.
  if (n <= 0) return false;
  buf.append(tmp, static_cast<size_t>(n));
  return true;
}

// Takes a line (without CR LF) from the front of `buf`.
bool Line(int c, std::string& buf, std::string& line) {
  size_t eol;
  // The search covers the whole buffer after each read, so a CR LF split between two reads is
  // still found. Bytes behind the line stay in `buf` for the next call.
  while ((eol = buf.find("\r\n")) == std::string::npos) {
    if (!Fill(c, buf)) return false;
  }
  line = buf.substr(0, eol);
  buf.erase(0, eol + 2);
  return true;
}

// Moves exactly `n` bytes to the end of `out`, so successive chunks join into one body. If the
// connection ends first, `out` is unchanged.
bool Take(int c, std::string& buf, size_t n, std::string& out) {
  while (buf.size() < n) {
    if (!Fill(c, buf)) return false;
  }
  out.append(buf, 0, n);
  buf.erase(0, n);
  return true;
}

}  // namespace

const std::string& LogDir() { return kLogDir->path(); }

std::string AllLogs() {
  base::log::Flush();
  for (const auto& e : fs::directory_iterator(kLogDir->path())) {
    // Links are skipped and the first matching file is returned; no match or a failed read gives
    // an empty string.
    if (!e.is_symlink() && e.path().filename().string().find(".log.INFO.") != std::string::npos) {
      return base::file::ReadRegularFile(e.path().string()).value_or("");
    }
  }
  return "";
}

// ---- RawHttpServer ----

RawHttpServer::RawHttpServer(Script script) : script_(std::move(script)) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `a` is still 0, so the system picks a free one; getsockname then reports which.
  bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd_, 64);
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

// Ending the accept thread first means no connection can be added while the open ones are shut
// down. That shutdown wakes threads blocked in read. The lock is released before the joins because
// Serve needs it to take its socket out of `open_`.
RawHttpServer::~RawHttpServer() {
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  accept_thread_.join();
  {
    std::lock_guard lock(mu_);
    for (int c : open_) shutdown(c, SHUT_RDWR);
  }
  for (auto& t : conn_threads_) t.join();
}

std::vector<Recorded> RawHttpServer::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void RawHttpServer::SetScript(Script s) {
  std::lock_guard lock(mu_);
  script_ = std::move(s);
}

void RawHttpServer::AcceptLoop() {
  for (;;) {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    ++connections;
    std::lock_guard lock(mu_);
    // The socket is listed before its thread starts, so the erase at the end of Serve finds it.
    open_.push_back(c);
    conn_threads_.emplace_back([this, c] { Serve(c); });
  }
}

void RawHttpServer::Serve(int c) {
  // Lives as long as the connection: one read may also bring the start of the next request.
  std::string buf;
  for (;;) {
    Recorded r;
    std::string line;
    if (!Line(c, buf, line)) break;
    // For "POST /signed/bucket?x=1 HTTP/1.1" the spaces are at 4 and 23, so the target is the 18
    // characters from 5, and the path is its first 14.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    r.path = r.target.substr(0, r.target.find('?'));
    bool ok = true;
    while ((ok = Line(c, buf, line)) && !line.empty()) {
      const size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace(line.substr(0, colon), value);
    }
    if (!ok) break;
    if (r.Header("Transfer-Encoding") == "chunked") {
      for (;;) {
        if (!(ok = Line(c, buf, line))) break;
        // The size is hexadecimal: "1a" means 26 bytes. Parsing stops at the first other
        // character, which drops a chunk extension.
        const size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
          ok = Line(c, buf, line);  // the empty trailer line
          break;
        }
        std::string crlf;
        // The CR LF after the data is consumed apart from the body, so the next Line call starts
        // at a size line.
        if (!(ok = Take(c, buf, size, r.body) && Take(c, buf, 2, crlf))) break;
      }
    } else if (!r.Header("Content-Length").empty()) {
      ok = Take(c, buf, std::stoul(r.Header("Content-Length")), r.body);
    }
    // A request cut off in its body is neither recorded nor answered.
    if (!ok) break;
    Script script;
    int n;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
      n = static_cast<int>(requests_.size());
      script = script_;
    }
    // No script means 404; a script returning no reply closes the connection, though the request
    // stays recorded.
    std::optional<Reply> reply = script ? script(r, n) : Reply{.status = 404};
    if (!reply) break;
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

// ---- FakeIntake ----

FakeIntake::FakeIntake()
    : signed_([this](const Recorded& r, int n) -> std::optional<Reply> {
        // Looked up per request, so a test can set `on_upload` after construction. `signed_` is
        // the last member, hence destroyed first, while `mu` and `on_upload` still exist.
        std::function<Reply(const Recorded&, int)> script;
        {
          std::lock_guard lock(mu);
          script = on_upload;
        }
        return script ? script(r, n) : Reply{.status = 404};
      }) {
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
  port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks, hence the thread. Waiting until the server runs ensures that stop()
  // in the destructor takes effect and the join returns.
  thread = std::thread([this] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);
}

FakeIntake::~FakeIntake() {
  server.stop();
  thread.join();
}

std::vector<Recorded> FakeIntake::Instructions() {
  std::lock_guard lock(mu);
  return instruction_requests;
}

// ---- content sources and answers ----

Result<size_t> FailingReader::Read(char* buf, size_t n) {
  if (given_) return Fail(errors::New("disk on fire"));
  given_ = true;
  // A buffer of 3 gets "sta"; the remainder is not given later, as the next call fails.
  const size_t k = std::min<size_t>(n, 5);
  std::memcpy(buf, "start", k);
  return k;
}

api::File Meta(std::string path, uint64_t size, api::File::Format format, std::string password) {
  api::File f;
  // The hash is fixed and the size is the caller's, so neither is derived from the content.
  f.mutable_expected_attributes()->add_identifiers()->set_sha256(kSha);
  f.mutable_expected_attributes()->set_size(size);
  f.set_file_path(std::move(path));
  f.set_format(format);
  f.set_password(std::move(password));
  return f;
}

std::string ActionAnswer(Json action) {
  return Json{{"fileActions", Json::array({action})}}.dump();
}

Json UploadAction(const std::string& url, Json fields, Json headers, std::string method) {
  return Json{{"filePath", "ignored"}, {"uploadUrl", url}, {"fileField", "file"},
              {"method", method},      {"fields", fields}, {"headers", headers},
              {"action", "UPLOAD"}};
}

Reply Answer(std::string action) { return Reply{.body = ActionAnswer(Json{{"action", action}})}; }

std::string BoundaryOf(const std::string& content_type) {
  static const std::regex kType("multipart/form-data; boundary=([0-9a-f]{60})");
  std::smatch m;
  // The whole string must match: exactly 60 lowercase hex digits, without quotes.
  if (!std::regex_match(content_type, m, kType)) return "";
  return m[1];
}

std::string FilePartContent(const std::string& body, const std::string& boundary) {
  const size_t start = body.find("Content-Type: application/octet-stream\r\n\r\n");
  if (start == std::string::npos) return "<no file part>";
  const size_t from = start + std::strlen("Content-Type: application/octet-stream\r\n\r\n");
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  if (!body.ends_with(tail)) return "<no closing boundary>";
  // With a 60-digit boundary the tail has 68 bytes. For a body of 500 whose part header starts at
  // 300, the content starts at 342 and has 90 bytes.
  return body.substr(from, body.size() - tail.size() - from);
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // Advancing by one counts overlapping matches: "aa" occurs 3 times in "aaaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// ---- ClientTest ----

void ClientTest::SetUp() {
  client_.SetRetryClock(clock_);
  // NewLogs cuts the text at this length, which relies on the log only growing.
  log_start_ = AllLogs().size();
}

std::vector<long> ClientTest::WaitsMs() const {
  std::lock_guard lock(sleeps_mu_);
  std::vector<long> out;
  for (auto d : sleeps_) {
    // Fractions are cut off: 5062.5 ms becomes 5062, as in kNominalWaitsMs.
    out.push_back(
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  }
  return out;
}

void ClientTest::ClearWaits() {
  std::lock_guard lock(sleeps_mu_);
  sleeps_.clear();
}

Client ClientTest::MakeClient(std::string base) {
  // Shares `http_` and the clock with `client_`, so the waits of both land in `sleeps_`.
  Client c = NewHttp(std::move(base), http_);
  c.SetRetryClock(clock_);
  return c;
}

std::shared_ptr<base::net::HttpClient> ClientTest::NoProxyHttp() {
  // Environment lookups through these options find nothing, so proxy variables on the machine
  // cannot divert the requests.
  return std::make_shared<base::net::HttpClient>(base::net::HttpClient::Options{
      .getenv = [](const char*) { return std::optional<std::string>(); }});
}

}  // namespace vexlo::intake::httpintake::client
