#include "tests/fake_platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/text/strutils/strutils.h"

namespace vexlo::tests::fake_platform {
namespace {

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kMaxHead = 1 << 20;

using base::text::Lower;

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A connection's byte stream, plaintext or TLS. TLS runs over memory BIOs so that the socket
// stays ours: the relay polls it like any other socket.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);  // frees both BIOs
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }
  bool tls() const { return ssl_ != nullptr; }

  bool StartTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr) return false;
    rbio_ = BIO_new(BIO_s_mem());
    wbio_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(rbio_, -1);  // empty means "more to come", not the end
    SSL_set_bio(ssl_, rbio_, wbio_);
    SSL_set_accept_state(ssl_);
    for (;;) {
      int r = SSL_do_handshake(ssl_);
      bool flushed = FlushTls();
      if (r == 1) return flushed;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !flushed || !RecvIntoTls()) {
        ERR_clear_error();
        return false;
      }
    }
  }

  // Blocks until some bytes arrive; 0 at the end of the stream or on an error.
  size_t Read(char* buf, size_t n) {
    if (ssl_ == nullptr) {
      for (;;) {
        ssize_t k = ::recv(fd_, buf, n, 0);
        if (k < 0 && errno == EINTR) continue;
        return k > 0 ? static_cast<size_t>(k) : 0;
      }
    }
    for (;;) {
      int r = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
      if (r > 0) return static_cast<size_t>(r);
      int err = SSL_get_error(ssl_, r);
      if (!FlushTls() || err != SSL_ERROR_WANT_READ || !RecvIntoTls()) {
        ERR_clear_error();
        return 0;
      }
    }
  }

  bool Write(std::string_view data) {
    if (ssl_ == nullptr) return SendAll(fd_, data);
    while (!data.empty()) {
      int n = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
      if (SSL_write(ssl_, data.data(), n) != n) {
        ERR_clear_error();
        return false;
      }
      if (!FlushTls()) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // For the relay, after poll found the socket readable: takes what arrived, and appends the
  // plaintext it yields to `out`. False when the peer is gone.
  bool ReadAvailable(std::string& out) {
    char buf[65536];
    if (ssl_ == nullptr) {
      size_t k = Read(buf, sizeof buf);
      out.append(buf, k);
      return k > 0;
    }
    if (!RecvIntoTls()) return false;
    return DrainTls(out);
  }

  // Appends the plaintext that TLS holds already, without touching the socket. False when
  // the peer is gone.
  bool DrainTls(std::string& out) {
    char buf[65536];
    for (;;) {
      int r = SSL_read(ssl_, buf, sizeof buf);
      if (r > 0) {
        out.append(buf, static_cast<size_t>(r));
        continue;
      }
      int err = SSL_get_error(ssl_, r);
      bool flushed = FlushTls();
      ERR_clear_error();
      return flushed && err == SSL_ERROR_WANT_READ;
    }
  }

 private:
  bool RecvIntoTls() {
    char buf[65536];
    for (;;) {
      ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      BIO_write(rbio_, buf, static_cast<int>(k));
      return true;
    }
  }

  bool FlushTls() {
    char buf[65536];
    while (BIO_ctrl_pending(wbio_) > 0) {
      int n = BIO_read(wbio_, buf, sizeof buf);
      if (n <= 0) break;
      if (!SendAll(fd_, std::string_view(buf, static_cast<size_t>(n)))) return false;
    }
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;
  BIO* wbio_ = nullptr;
};

// Buffered reading from a connection. Read bytes are passed over, not erased, so that taking
// many small pieces (a chunked body's size lines) costs nothing per byte still buffered; the
// buffer is compacted only when it must grow.
struct Input {
  Input(Conn& c, std::string initial) : conn(c), buf(std::move(initial)) {}

  // The bytes buffered and not yet taken.
  std::string_view Data() const { return std::string_view(buf).substr(at); }
  size_t Size() const { return buf.size() - at; }

  // At least `n` bytes buffered; false when the stream ended first.
  bool Fill(size_t n) {
    if (Size() >= n) return true;
    buf.erase(0, at);
    at = 0;
    char tmp[65536];
    while (buf.size() < n) {
      size_t k = conn.Read(tmp, sizeof tmp);
      if (k == 0) return false;
      buf.append(tmp, k);
    }
    return true;
  }

  // The position of `delim` in the buffered bytes, reading until it shows; npos at the end of
  // the stream or past `limit` bytes.
  size_t Find(std::string_view delim, size_t limit) {
    size_t from = 0;
    for (;;) {
      size_t found = Data().find(delim, from);
      if (found != std::string_view::npos) return found;
      if (Size() > limit) return std::string::npos;
      from = Size() >= delim.size() ? Size() - delim.size() + 1 : 0;
      if (!Fill(Size() + 1)) return std::string::npos;
    }
  }

  std::string Take(size_t n) {
    std::string out(Data().substr(0, n));
    Skip(n);
    return out;
  }

  // Passes over `n` buffered bytes; they stay readable until the next Fill.
  void Skip(size_t n) { at += std::min(n, Size()); }

  Conn& conn;
  std::string buf;
  size_t at = 0;  // where the bytes not yet taken begin
};

// One request's body, read from the connection the way its head says: Content-Length,
// chunked, or none. Bytes already buffered are handed out where they lie; the rest is read
// straight into the piece, so a large body is copied by no one but its taker.
class BodyReader final : public BodyStream {
 public:
  BodyReader(Input& in, const HttpRequest& head) : in_(in) {
    if (Lower(head.Header("transfer-encoding")).find("chunked") != std::string::npos) {
      chunked_ = true;
      return;
    }
    std::string length = head.Header("content-length");
    left_ = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    done_ = left_ == 0;
  }

  std::string_view Next() override {
    if (done_ || failed_) return {};
    if (chunked_ && left_ == 0 && (!StartChunk() || done_)) return {};
    size_t n = std::min(left_, kPiece);
    std::string_view piece;
    if (in_.Size() > 0) {
      piece = in_.Data().substr(0, n);
      in_.Skip(piece.size());
    } else {
      n = in_.conn.Read(piece_.get(), n);
      if (n == 0) {
        failed_ = true;
        return {};
      }
      piece = {piece_.get(), n};
    }
    left_ -= piece.size();
    if (!chunked_ && left_ == 0) done_ = true;
    return piece;
  }

  bool Failed() const override { return failed_; }

 private:
  static constexpr size_t kPiece = 256 * 1024;

  // Reads up to the next chunk's data: the line end after the previous chunk, the size line,
  // and after the last chunk the trailers. False (and failed_) when the stream ends first.
  bool StartChunk() {
    failed_ = true;
    if (!first_chunk_) {
      if (!in_.Fill(2)) return false;
      in_.Skip(2);
    }
    first_chunk_ = false;
    size_t eol = in_.Find("\r\n", 4096);
    if (eol == std::string::npos) return false;
    std::string size_line = in_.Take(eol + 2);
    left_ = std::strtoull(size_line.c_str(), nullptr, 16);
    if (left_ == 0) {
      // Trailers, if any, up to an empty line.
      for (;;) {
        size_t t = in_.Find("\r\n", 65536);
        if (t == std::string::npos) return false;
        in_.Skip(t + 2);
        if (t == 0) break;
      }
      done_ = true;
    }
    failed_ = false;
    return true;
  }

  Input& in_;
  bool chunked_ = false;
  bool first_chunk_ = true;
  bool done_ = false;
  bool failed_ = false;
  size_t left_ = 0;  // bytes left in the body (Content-Length) or in the current chunk
  std::unique_ptr<char[]> piece_ = std::make_unique_for_overwrite<char[]>(kPiece);
};

std::string_view Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Reads one request's head, up to its body; false when the connection should end (closed,
// malformed).
bool ReadHead(Input& in, HttpRequest& req, bool& bad) {
  bad = false;
  size_t end = in.Find("\r\n\r\n", kMaxHead);
  if (end == std::string::npos) {
    bad = in.Size() > kMaxHead;
    return false;
  }
  std::string head = in.Take(end + 4);
  head.resize(end);
  size_t line_end = head.find("\r\n");
  std::string_view line = std::string_view(head).substr(0, line_end);
  size_t s1 = line.find(' ');
  size_t s2 = line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1 || !line.substr(s2 + 1).starts_with("HTTP/1.")) {
    bad = true;
    return false;
  }
  req.method = std::string(line.substr(0, s1));
  req.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  req.headers.clear();
  size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    size_t next = head.find("\r\n", at);
    if (next == std::string::npos) next = head.size();
    std::string_view h = std::string_view(head).substr(at, next - at);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      req.headers.emplace_back(Lower(h.substr(0, colon)), std::string(value));
    }
    at = next + 2;
  }

  if (Lower(req.Header("expect")) == "100-continue" &&
      !in.conn.Write("HTTP/1.1 100 Continue\r\n\r\n"))
    return false;

  return true;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  std::string want = Lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return "";
}

Result<std::unique_ptr<Listener>> Listener::Open(Config config) {
  std::unique_ptr<Listener> l(new Listener(std::move(config)));
  l->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l->listen_fd_ < 0) return Fail(Errorf("socket: {}", std::strerror(errno)));
  int one = 1;
  ::setsockopt(l->listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(l->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(l->listen_fd_, 128) != 0 ||
      ::getsockname(l->listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(l->listen_fd_);
    l->listen_fd_ = -1;
    return Fail(Errorf("listen on 127.0.0.1: {}", std::strerror(err)));
  }
  l->port_ = ntohs(addr.sin_port);
  l->acceptor_ = std::thread([p = l.get()] { p->AcceptLoop(); });
  return l;
}

Listener::~Listener() { Stop(); }

void Listener::Stop() {
  {
    std::unique_lock lock(mu_);
    if (stopping_ && listen_fd_ < 0) return;
    stopping_ = true;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  }
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lock(mu_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  cv_.wait(lock, [&] { return active_ == 0; });
}

bool Listener::WaitStop(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return stopping_; });
}

void Listener::Track(int fd) {
  std::lock_guard lock(mu_);
  fds_.insert(fd);
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void Listener::Untrack(int fd) {
  std::lock_guard lock(mu_);
  fds_.erase(fd);
}

void Listener::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::lock_guard lock(mu_);
      if (stopping_) return;
      continue;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++active_;
      fds_.insert(fd);
    }
    std::thread([this, fd] {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Serve(fd);
      Untrack(fd);
      ::close(fd);
      std::lock_guard lock(mu_);
      --active_;
      cv_.notify_all();
    }).detach();
  }
}

namespace {

// Relays a gRPC connection to the plaintext server behind the listener until either side
// closes.
void Relay(Conn& conn, std::string pending, int backend) {
  // TLS may hold more than the bytes read so far; after this, everything it decrypts is
  // taken as soon as it arrives.
  bool open = !conn.tls() || conn.DrainTls(pending);
  if (!SendAll(backend, pending) || !open) return;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{conn.fd(), POLLIN, 0}, {backend, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      std::string out;
      bool open = conn.ReadAvailable(out);
      if (!SendAll(backend, out) || !open) return;
    }
    if (fds[1].revents != 0) {
      ssize_t n = ::recv(backend, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !conn.Write(std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

std::string Frame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  std::string f;
  size_t n = payload.size();
  f += static_cast<char>((n >> 16) & 0xff);
  f += static_cast<char>((n >> 8) & 0xff);
  f += static_cast<char>(n & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  f += static_cast<char>((stream >> 24) & 0x7f);
  f += static_cast<char>((stream >> 16) & 0xff);
  f += static_cast<char>((stream >> 8) & 0xff);
  f += static_cast<char>(stream & 0xff);
  f += payload;
  return f;
}

// An HPACK integer of `prefix` bits, the rest of its first byte given in `first`.
void HpackInt(std::string& out, uint8_t first, int prefix, size_t value) {
  const size_t max = (size_t{1} << prefix) - 1;
  if (value < max) {
    out += static_cast<char>(first | value);
    return;
  }
  out += static_cast<char>(first | max);
  for (value -= max; value >= 128; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7f));
  out += static_cast<char>(value);
}

void HpackString(std::string& out, std::string_view s) {
  HpackInt(out, 0, 7, s.size());  // not Huffman-coded
  out += s;
}

// A header block of literal fields, none of them indexed, so that the peer's table stays
// empty; ":status" names entry 8 of the static table.
std::string HeaderBlock(std::optional<int> status, const Headers& headers) {
  std::string block;
  if (status) {
    HpackInt(block, 0, 4, 8);
    HpackString(block, std::to_string(*status));
  }
  for (const auto& [name, value] : headers) {
    block += '\0';
    HpackString(block, name);
    HpackString(block, value);
  }
  return block;
}

// Speaks just enough HTTP/2 to answer every stream with `answer` and nothing else. Bytes
// after the preface are in `in`.
void ServeHttp2Answer(Input& in, const Http2Answer& answer) {
  constexpr uint8_t kData = 0, kHeaders = 1, kSettings = 4, kPing = 6, kGoAway = 7;
  constexpr uint8_t kAck = 1, kEndStream = 1, kEndHeaders = 4;
  constexpr size_t kMaxFrame = 16384;  // the peer's smallest allowed maximum
  if (!in.conn.Write(Frame(kSettings, 0, 0, ""))) return;
  const std::string head = HeaderBlock(answer.status, answer.headers);
  const std::string trailers = answer.trailers ? HeaderBlock({}, *answer.trailers) : "";
  for (;;) {
    if (!in.Fill(9)) return;
    const auto* b = reinterpret_cast<const unsigned char*>(in.Data().data());
    size_t len = (size_t{b[0]} << 16) | (size_t{b[1]} << 8) | b[2];
    uint8_t type = b[3], flags = b[4];
    uint32_t stream =
        ((uint32_t{b[5]} & 0x7f) << 24) | (uint32_t{b[6]} << 16) | (uint32_t{b[7]} << 8) | b[8];
    if (!in.Fill(9 + len)) return;
    std::string frame = in.Take(9 + len);
    bool ok = true;
    if (type == kSettings && (flags & kAck) == 0) {
      ok = in.conn.Write(Frame(kSettings, kAck, 0, ""));
    } else if (type == kPing && (flags & kAck) == 0) {
      ok = in.conn.Write(Frame(kPing, kAck, 0, std::string_view(frame).substr(9)));
    } else if (type == kHeaders && !answer.trailers) {
      ok = in.conn.Write(Frame(kHeaders, kEndHeaders | kEndStream, stream, head));
    } else if (type == kHeaders) {
      std::string out = Frame(kHeaders, kEndHeaders, stream, head);
      for (size_t at = 0; at < answer.data.size(); at += kMaxFrame) {
        out += Frame(kData, 0, stream, std::string_view(answer.data).substr(at, kMaxFrame));
      }
      out += Frame(kHeaders, kEndHeaders | kEndStream, stream, trailers);
      ok = in.conn.Write(out);
    } else if (type == kGoAway) {
      return;
    }
    if (!ok) return;
  }
}

}  // namespace

void Listener::Serve(int fd) {
  Conn conn(fd);
  char first = 0;
  ssize_t n;
  do {
    n = ::recv(fd, &first, 1, MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  if (first == 0x16 && config_.tls != nullptr && !conn.StartTls(config_.tls)) return;

  Input in(conn, "");
  // Enough bytes to tell the HTTP/2 preface from an HTTP/1 request line.
  while (in.Size() < kHttp2Preface.size() && kHttp2Preface.starts_with(in.Data()))
    if (!in.Fill(in.Size() + 1)) return;

  if (in.Data().starts_with(kHttp2Preface)) {
    Http2Answer answer;
    {
      std::lock_guard lock(mu_);
      answer = h2_answer_;
    }
    if (answer.status != 0) {
      in.Skip(kHttp2Preface.size());
      ServeHttp2Answer(in, answer);
      return;
    }
    if (config_.grpc_backend_port == 0) return;
    int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (backend < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(config_.grpc_backend_port));
    Track(backend);
    if (::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      int one = 1;
      ::setsockopt(backend, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Relay(conn, std::string(in.Data()), backend);
    }
    Untrack(backend);
    ::close(backend);
    return;
  }

  for (;;) {
    HttpRequest req;
    req.tls = conn.tls();
    bool bad = false;
    if (!ReadHead(in, req, bad)) {
      if (bad)
        conn.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    BodyReader body(in, req);
    if (config_.stream_body && config_.stream_body(req)) {
      req.body_stream = &body;
    } else {
      for (std::string_view piece = body.Next(); !piece.empty(); piece = body.Next())
        req.body.append(piece);
      if (body.Failed()) return;
    }
    HttpResponse resp;
    if (config_.http) {
      resp = config_.http(req);
    } else {
      resp.status = 404;
    }
    req.body_stream = nullptr;
    while (!body.Next().empty()) {
    }
    if (body.Failed()) return;
    if (resp.delivery.drop_connection) return;
    if (resp.delivery.delay.count() > 0 && WaitStop(resp.delivery.delay)) return;

    const bool endless = resp.delivery.endless_body;
    bool close = Lower(req.Header("connection")) == "close" || resp.delivery.stall_body ||
                 endless || resp.delivery.close_announced;
    std::string head =
        "HTTP/1.1 " + std::to_string(resp.status) + " " + std::string(Reason(resp.status)) + "\r\n";
    for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
    if (!config_.via.empty()) head += "Via: " + config_.via + "\r\n";
    if (endless) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (resp.status != 204 && resp.status != 304) {
      head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    bool head_only = req.method == "HEAD" || resp.status == 204 || resp.status == 304;
    if (!conn.Write(head)) return;

    if (!head_only && endless) {
      auto chunk = [](std::string_view data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + std::string(data) + "\r\n";
      };
      if (!resp.body.empty() && !conn.Write(chunk(resp.body))) return;
      const std::string blanks =
          chunk(std::string(std::max<size_t>(resp.delivery.body_piece, 1), ' '));
      while (conn.Write(blanks)) {
        if (resp.delivery.body_interval.count() > 0 && WaitStop(resp.delivery.body_interval))
          return;
      }
      return;
    }
    if (!head_only && resp.delivery.stall_body) {
      conn.Write(std::string_view(resp.body).substr(0, resp.body.size() / 2));
      // Nothing more, until the client gives up or the fake stops.
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);
        {
          std::lock_guard lock(mu_);
          if (stopping_) return;
        }
        if (r > 0) {
          char sink[4096];
          if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
        }
      }
    }
    if (!head_only && resp.delivery.body_interval.count() > 0) {
      std::string_view rest = resp.body;
      size_t piece = std::max<size_t>(resp.delivery.body_piece, 1);
      while (!rest.empty()) {
        if (!conn.Write(rest.substr(0, piece))) return;
        rest.remove_prefix(std::min(piece, rest.size()));
        if (!rest.empty() && WaitStop(resp.delivery.body_interval)) return;
      }
    } else if (!head_only && !conn.Write(resp.body)) {
      return;
    }
    if (close) return;
    if (resp.delivery.close_after) {
      // Open until the next request begins to arrive or the client leaves; closed then, with
      // what arrived unread.
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 50);
        {
          std::lock_guard lock(mu_);
          if (stopping_) return;
        }
        if (r != 0) return;
      }
    }
  }
}

}  // namespace vexlo::tests::fake_platform
