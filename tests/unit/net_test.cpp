// Address forms, the web client against real servers on 127.0.0.1 (the
// http and https test servers of tests/peers, and small canned servers run
// by the test),
// and URL reads and loads through the interpreter.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "core/symbols.h"
#include "ports/http.h"
#include "core/os.h"
#include "ports/socket.h"
#include "test_support.h"

using namespace nv;
using namespace nv_test;

namespace {

// A server answering every connection with one canned reply after reading
// the request head; it records the last request. Runs until destroyed.
class CannedServer {
 public:
  // fd_ and port_ are set before the thread starts, because serve reads both.
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = listen_local(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the socket is closed, so serve never polls a closed descriptor.
  ~CannedServer() {
    stop_ = true;   // the server polls in 50 ms slices, so it sees this soon
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string last_request() const {
    std::lock_guard<std::mutex> g(m_);
    return request_;
  }

 private:
  // Connections are handled one at a time: accept, read the head, store it, answer, close.
  void serve() {
    while (!stop_) {
      std::vector<bool> r;
      // The 50 ms wait is what lets the loop recheck stop_; a timeout or error just loops again.
      if (os::poll_readable({fd_}, 50, r) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      // Reading stops at the blank line that ends the head, so a request body is never read; a
      // closed or failed socket ends it with whatever arrived.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      {
        std::lock_guard<std::mutex> g(m_);
        request_ = req;
      }
      std::string reply = reply_;
      // The first "PORT" in the reply becomes this server's own port, so a Location header can
      // point back at the same server, as the redirect-loop case needs.
      size_t at = reply.find("PORT");
      if (at != std::string::npos) reply.replace(at, 4, std::to_string(port_));
      // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE in the test
      // process.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  // reply_ is the template and stays untouched; request_ is written by the server thread and read
  // by the test thread, so it is guarded by m_.
  std::string reply_, request_;
  // Mutable so the const last_request can lock it.
  mutable std::mutex m_;
  int fd_ = -1, port_ = 0;
  // Atomic because the destructor writes it on one thread while serve reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The http and https test servers, started once for the whole suite.
class WebClient : public ::testing::Test {
 protected:
  // Shared by every test in the suite: dir is the temporary tree, and up records whether both
  // servers started.
  static std::string dir;
  static int http_port, https_port;
  static bool up;

  // Each try takes a fresh free port and runs the peer's start command, retrying while it exits
  // nonzero, five tries at most.
  static bool start(const char* name, int& port) {
    for (int tries = 0; tries < 5; tries++) {
      port = free_port();
      std::string cmd = peer_command(name, "start " + std::to_string(port) + " " + dir);
      if (system(cmd.c_str()) == 0) return true;
    }
    return false;
  }
  static void SetUpTestSuite() {
    symbols_init();
    char tmpl[] = "/tmp/nuvik-net-XXXXXX";
    // If no directory can be made, dir stays empty and up stays false, so SetUp's NV_NEED_PEER
    // check sees the servers as down.
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    mkdir((dir + "/www").c_str(), 0755);
    mkdir((dir + "/www/sub").c_str(), 0755);
    write_file(dir + "/www/hello.txt", "hello, world\n");
    write_file(dir + "/www/bytes.bin", std::string("\0\x01\xff\r\n\x80 end", 10));
    write_file(dir + "/www/sub/index.html", "sub index");
    write_file(dir + "/www/data.nuv", "[a 1 \"two\"]");
    // RIFF, size, WAVE; fmt: PCM, 2 channels, 8000 Hz, 16 bits; data: 4 bytes.
    write_file(dir + "/www/tone.wav", std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x40\x1f\0\0"
                                                  "\0\x7d\0\0\x04\0\x10\0data\x04\0\0\0\x01\x02\x03\x04", 48));
    // Short-circuit: the https server is not started when the http one fails.
    up = start("http", http_port) && start("https", https_port);
  }
  static void TearDownTestSuite() {
    // Both stop commands run even if only one server started; an empty dir means nothing was set
    // up.
    if (dir.empty()) return;
    (void)system(peer_command("http", "stop " + dir).c_str());
    (void)system(peer_command("https", "stop " + dir).c_str());
    (void)system(("rm -rf " + dir).c_str());
  }
  void SetUp() override {
    NV_NEED_PEER(up, "the http and https test servers");
    // Reset before each test, because CertificatesAreVerified unsets or repoints it and
    // RefusedSilentAndBrokenServersAnswerNothing sets a 400 ms timeout; without this the result
    // would depend on test order.
    setenv("NUVIK_CA_FILE", (dir + "/cert.pem").c_str(), 1);
    unsetenv("NUVIK_HTTP_TIMEOUT_MS");
  }
  static std::string http(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(http_port) + path;
  }
  static std::string https(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(https_port) + path;
  }
};
// Out-of-class definitions of the suite's static state.
std::string WebClient::dir;
int WebClient::http_port = 0, WebClient::https_port = 0;
bool WebClient::up = false;

}  // namespace

TEST(NetAddress, TextAndTupleForms) {
  symbols_init();
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.0.200.7", &v4.sin_addr);
  EXPECT_EQ(address_text(reinterpret_cast<sockaddr*>(&v4)), "10.0.200.7");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::1:abcd", &v6.sin6_addr);
  // IPv6 text is written in full, lowercase, with every zero group spelled out and no "::"
  // shortening.
  EXPECT_EQ(address_text(reinterpret_cast<sockaddr*>(&v6)), "fe80:0:0:0:0:0:1:abcd");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(address_text(&other), "0.0.0.0");
  EXPECT_EQ(address_text(nullptr), "0.0.0.0");

  struct Case {
    const char* text;
    uint8_t b[4];
  };
  const Case cases[] = {
      {"192.168.1.20", {192, 168, 1, 20}}, {"10.1", {10, 1, 0, 0}},        {"example.org", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},                   {"1.2.3.4.5", {1, 2, 3, 4}},    {"300.2.99999999999.4", {44, 2, 160, 4}},
      {"7.x.9", {7, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Value t = address_tuple(c.text);
    ASSERT_EQ(t.type, TypeId::Tuple) << c.text;
    ASSERT_EQ(t.count, 4) << c.text;
    for (int k = 0; k < 4; k++) EXPECT_EQ(t.bytes[k], c.b[k]) << c.text << " byte " << k;
  }
}

TEST(NetAddress, PlainConnectRefusesBadInput) {
  // An empty host, port 0, a port above 65535 and a host carrying an embedded NUL (11 bytes) are
  // all turned away.
  EXPECT_EQ(plain_connect("", 80), -1);
  EXPECT_EQ(plain_connect("127.0.0.1", 0), -1);
  EXPECT_EQ(plain_connect("127.0.0.1", 70000), -1);
  EXPECT_EQ(plain_connect(std::string("127.0.0.1\0x", 11), 80), -1);
  int port = 0;
  int l = listen_local(&port);
  ASSERT_GE(l, 0);
  int c = plain_connect("127.0.0.1", port);
  EXPECT_GE(c, 0);
  if (c >= 0) close(c);
  close(l);
  // The listener is closed now, so a fresh connect to the same port is expected to fail.
  EXPECT_EQ(plain_connect("127.0.0.1", port), -1);   // closed now: refused
}

TEST(NetAddress, SendToAClosedPeerIsAnOrdinaryFailure) {
  int port = 0;
  int l = listen_local(&port);
  ASSERT_GE(l, 0);
  int c = plain_connect("127.0.0.1", port);
  ASSERT_GE(c, 0);
  // The peer is accepted and closed at once, so later sends from c go to a closed socket.
  int s = accept(l, nullptr, nullptr);
  close(s);
  close(l);
  // Eight sends of 1 MiB, more than a local socket normally buffers, so some send is expected to
  // fail; the total sent must fall short of 8 MiB.
  std::string big(1 << 20, 'x');
  int64_t total = 0;
  for (int k = 0; k < 8; k++) total += send_all(c, big.data(), int64_t(big.size()));
  EXPECT_LT(total, int64_t(8) * int64_t(big.size()));   // and no SIGPIPE ended the process
  close(c);
}

TEST_F(WebClient, BodiesRedirectsAndErrorPages) {
  struct Case {
    std::string url;
    bool ok;
    std::string body;   // checked when ok; "*" checks only that a body came
  };
  // The list covers ok bodies (binary bytes, a 301 from /sub followed to /sub/, https by name and
  // by address), rejected input (ftp, a space, a newline, an over-long query) and an uppercase
  // scheme that is accepted.
  const Case cases[] = {
      {http("/hello.txt"), true, "hello, world\n"},
      {http("/bytes.bin"), true, std::string("\0\x01\xff\r\n\x80 end", 10)},
      {http("/sub"), true, "sub index"},   // 301 to /sub/ followed
      {http("/missing.txt"), false, ""},   // a 404 page is a failure, not the content
      {https("localhost", "/hello.txt"), true, "hello, world\n"},
      {https("127.0.0.1", "/sub"), true, "sub index"},
      {"ftp://127.0.0.1:" + std::to_string(http_port) + "/hello.txt", false, ""},
      {http("/hello.txt") + " x", false, ""},
      {http("/hel\nlo.txt"), false, ""},
      {http("/hello.txt?") + std::string(2048, 'q'), false, ""},
      {"HTTP://127.0.0.1:" + std::to_string(http_port) + "/hello.txt", true, "hello, world\n"},
  };
  for (const Case& c : cases) {
    std::string body;
    bool ok = http_fetch(c.url, body);
    EXPECT_EQ(ok, c.ok) << c.url;
    // The body is compared only when the fetch succeeded and was expected to.
    if (ok && c.ok) {
      if (c.body == "*") EXPECT_NE(body.find("404"), std::string::npos) << c.url;
      else EXPECT_EQ(body, c.body) << c.url;
    }
  }
}

TEST_F(WebClient, CertificatesAreVerified) {
  std::string body;
  // Without a CA file, and then with a file that is not a certificate, the https server's
  // certificate cannot be verified, so both fetches fail.
  unsetenv("NUVIK_CA_FILE");
  EXPECT_FALSE(http_fetch(https("localhost", "/hello.txt"), body));
  setenv("NUVIK_CA_FILE", (dir + "/www/hello.txt").c_str(), 1);   // not a certificate
  EXPECT_FALSE(http_fetch(https("localhost", "/hello.txt"), body));
}

TEST_F(WebClient, RefusedSilentAndBrokenServersAnswerNothing) {
  std::string body;
  // A port with nothing listening, so the connection is refused.
  int closed = free_port();
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(closed) + "/", body));

  // A server that accepts (the kernel does) but never answers: cut at the limit.
  int port = 0;
  // The socket listens but never accepts, so the handshake completes but no reply ever comes.
  int silent = listen_local(&port);
  ASSERT_GE(silent, 0);
  setenv("NUVIK_HTTP_TIMEOUT_MS", "400", 1);
  int64_t t0 = os::now_us();
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(port) + "/", body));
  int64_t took_ms = (os::now_us() - t0) / 1000;
  // At least 300 ms leaves slack for timer jitter around the 400 ms limit; under 5000 ms shows the
  // limit, not some longer default, ended the wait.
  EXPECT_GE(took_ms, 300);
  EXPECT_LT(took_ms, 5000);
  close(silent);

  // A body cut short of its announced length fails as a whole.
  CannedServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(cut.port()) + "/", body));
  // A redirect loop stops after 20 hops.
  CannedServer loop("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:PORT/again\r\nContent-Length: 0\r\n\r\n");
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(loop.port()) + "/", body));
  // An empty body is no answer; a reply that is not HTTP fails.
  CannedServer empty("HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(empty.port()) + "/", body));
  CannedServer junk("\x01\x02 garbage without a status line\r\n\r\n");
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(junk.port()) + "/", body));
}

TEST_F(WebClient, RequestCarriesTheUserAgent) {
  CannedServer srv("HTTP/1.1 500 Oops\r\nContent-Length: 5\r\n\r\nerror");
  std::string body;
  EXPECT_FALSE(http_fetch("http://127.0.0.1:" + std::to_string(srv.port()) + "/x?y=1", body));   // status 500
  // A 500 status is a failure, and its error text is not passed back as the body.
  EXPECT_EQ(body, "");
  std::string req = srv.last_request();
  // rfind with position 0 tests that the request starts with this exact request line, query string
  // included.
  EXPECT_EQ(req.rfind("GET /x?y=1 HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nUser-Agent: NUVIK2-clone/1.0\r\n"), std::string::npos) << req;
}

TEST(NetScripts, BroadcastTrace) {
  std::string exe = interpreter_path();
  if (exe.empty()) GTEST_SKIP() << "no interpreter";
  std::string code =
      "u: open udp://:0 set-modes u [broadcast: true] set-modes u [broadcast: none reuse-addr: true] "
      "print get-modes u [broadcast reuse-addr]";
  // "2>&1 >/dev/null" sends stderr into the captured pipe and throws stdout away, so only the port
  // debug trace is compared: one line per broadcast change.
  std::string out = run_capture("N2_SKIP_VIEW=1 N2_PORT_DEBUG=1 '" + exe + "' --do '" + code + "' 2>&1 >/dev/null");
  EXPECT_EQ(out, "[port] broadcast=1\n[port] broadcast=0\n");
  // Without N2_PORT_DEBUG the same script writes nothing to stderr.
  out = run_capture("N2_SKIP_VIEW=1 '" + exe + "' --do '" + code + "' 2>&1 >/dev/null");
  EXPECT_EQ(out, "");
}

// load of a WAV file from a web server answers a sound object.
TEST_F(WebClient, LoadOfWavUrl) {
  std::string exe = interpreter_path();
  if (exe.empty()) GTEST_SKIP() << "no interpreter";
  std::string code = "s: load " + http("/tone.wav") + " print [s/type s/rate s/channels s/bits mold s/data]";
  std::string out = run_capture("N2_SKIP_VIEW=1 '" + exe + "' --do '" + code + "' 2>&1");
  // The first output line is the banner, so only the text after it is compared.
  size_t nl = out.find('\n');   // the banner line
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(out.substr(nl + 1), "sound 8000 2 16 #{01020304}\n");
}

// read and load of URLs through the interpreter itself.
TEST_F(WebClient, ReadAndLoadInScripts) {
  std::string exe = interpreter_path();
  if (exe.empty()) GTEST_SKIP() << "no interpreter";
  std::string u = http("");
  // One script probes text, binary, lines, a loaded block, a port on the same host where nothing
  // listens, and an https directory; u.substr up to the last ':' keeps scheme and host, so a new
  // port can follow.
  std::string code = "probe read " + u + "/hello.txt probe read/binary " + u + "/bytes.bin probe read/lines " + u +
                     "/hello.txt probe load " + u + "/data.nuv probe read " + u.substr(0, u.rfind(':')) + ":" +
                     std::to_string(free_port()) + "/ probe read " + https("localhost", "/sub/");
  std::string out = run_capture("N2_SKIP_VIEW=1 NUVIK_CA_FILE=" + dir + "/cert.pem '" + exe + "' --do '" + code +
                                "' 2>&1");
  size_t nl = out.find('\n');   // the banner line
  ASSERT_NE(nl, std::string::npos);
  // read molds the newline as ^/, read/lines drops it, and the read from the closed port prints
  // none rather than stopping the script.
  EXPECT_EQ(out.substr(nl + 1),
            "\"hello, world^/\"\n"
            "#{0001FF0D0A8020656E64}\n"
            "[\"hello, world\"]\n"
            "[a 1 \"two\"]\n"
            "none\n"
            "\"sub index\"\n");
}
