// The FTP, POP3, IMAP and SMTP clients: URL records, reply reading and
// listings in isolation; then every client against real servers started on
// 127.0.0.1 by tests/peers/peer.py, and against small scripted peers
// that misbehave on purpose.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "core/series.h"
#include "core/symbols.h"
#include "ports/ftp.h"
#include "ports/mail.h"
#include "test_support.h"

using namespace nv;
using namespace nv_test;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs a script file through the interpreter; its output without the banner.
std::string run_script(const std::string& dir, const std::string& code) {
  std::string exe = interpreter_path();
  if (exe.empty()) return "<no interpreter>";
  write_file(dir + "/test.nuv", code);
  std::string out = run_capture("N2_SKIP_VIEW=1 '" + exe + "' '" + dir + "/test.nuv' 2>&1");
  size_t nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

// One test server in its own temporary folder, stopped and removed at the end.
struct Peer {
  std::string name, dir;
  int port = 0;
  bool up = false;
  void make_dir() {
    char tmpl[] = "/tmp/nuvik-mail-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
  }
  bool start(const std::string& env = "") {
    if (dir.empty()) return false;
    for (int tries = 0; tries < 3 && !up; tries++) {
      port = free_port();
      std::string cmd = env + " " + peer_command(name, "start " + std::to_string(port) + " " + dir);
      up = system(cmd.c_str()) == 0;
    }
    return up;
  }
  void stop() {
    if (dir.empty()) return;
    if (up) (void)system(peer_command(name, "stop " + dir).c_str());
    (void)system(("rm -rf " + dir).c_str());
    dir.clear();
    up = false;
  }
};

// A peer run by the test: it answers each line received on one control
// connection with what `answer` gives (an empty answer sends nothing). A
// greeting or answer ending in "<close>" is sent without that mark and the
// connection dropped. It serves one connection.
class ScriptedPeer {
 public:
  ScriptedPeer(std::string greeting, std::function<std::string(const std::string&)> answer)
      : greeting_(std::move(greeting)), answer_(std::move(answer)) {
    fd_ = listen_local(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> received() const {
    std::lock_guard<std::mutex> g(m_);
    return lines_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 50) <= 0) {}
    if (stop_) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    if (!say(c, greeting_)) {
      close(c);
      return;
    }
    std::string buf;
    char chunk[4096];
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 50) <= 0) continue;
      ssize_t n = recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t lf;
      bool closed = false;
      while ((lf = buf.find("\r\n")) != std::string::npos) {
        std::string line = buf.substr(0, lf);
        buf.erase(0, lf + 2);
        {
          std::lock_guard<std::mutex> g(m_);
          lines_.push_back(line);
        }
        if (!say(c, answer_(line))) {
          closed = true;
          break;
        }
      }
      if (closed) break;
    }
    close(c);
  }
  // False when the text asked for the connection to be dropped.
  static bool say(int c, std::string text) {
    bool keep = true;
    if (text.size() >= 7 && text.compare(text.size() - 7, 7, "<close>") == 0) {
      text.resize(text.size() - 7);
      keep = false;
    }
    send(c, text.data(), text.size(), MSG_NOSIGNAL);
    return keep;
  }
  std::string greeting_;
  std::function<std::string(const std::string&)> answer_;
  std::vector<std::string> lines_;
  mutable std::mutex m_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<std::string> strings_of(const Value& block) {
  std::vector<std::string> out;
  if (block.type != TypeId::Block) return out;
  for (int64_t i = 0; i < block.ser.s->length; i++) out.emplace_back(text_of(block.ser.s->values[i]));
  return out;
}

}  // namespace

// ---- pieces ---------------------------------------------------------------------

TEST(MailUrl, CrackedOrRejected) {
  struct Case {
    const char* url;
    bool ok;
    const char *user, *pass, *host, *path;
    int port;
    bool creds;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/a/b.txt", true, "", "", "127.0.0.1", "/a/b.txt", 0, false},
      {"ftp://u:p@h:21/x", true, "u", "p", "h", "/x", 21, true},
      {"ftp://u%40x:p%3a@h/", true, "u@x", "p:", "h", "/", 0, true},
      {"pop://a@b:c@h", true, "a@b", "c", "h", "", 0, true},   // the last "@" counts
      {"imap://u:@h/%4", true, "u", "", "h", "/%4", 0, true},
      {"IMAP://[::1]:143/INBOX", true, "", "", "::1", "/INBOX", 143, false},
      {"ftp://[::1/x", false, "", "", "", "", 0, false},
      {"ftp:///path", false, "", "", "", "", 0, false},
      {"://h/", false, "", "", "", "", 0, false},
      {"abcdefghijklmnop://h/", false, "", "", "", "", 0, false},
      {"ftp://h:99999/", false, "", "", "", "", 0, false},
      // Line breaks and zero bytes after decoding would add commands.
      {"ftp://u:p@h/a%0D%0ADELE%20b", false, "", "", "", "", 0, false},
      {"pop://u%0a:p@h", false, "", "", "", "", 0, false},
      {"pop://u:p%0Aq@h", false, "", "", "", "", 0, false},
      {"imap://u:p@h/box%00", false, "", "", "", "", 0, false},
  };
  for (const Case& c : cases) {
    ClientUrl u;
    bool ok = parse_client_url(c.url, u);
    EXPECT_EQ(ok, c.ok) << c.url;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(u.user, c.user) << c.url;
    EXPECT_EQ(u.pass, c.pass) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.credentials, c.creds) << c.url;
  }
  // Over-long parts fail instead of being cut.
  ClientUrl u;
  EXPECT_TRUE(parse_client_url("ftp://" + std::string(255, 'u') + ":p@h/", u));
  EXPECT_FALSE(parse_client_url("ftp://" + std::string(256, 'u') + ":p@h/", u));
  EXPECT_FALSE(parse_client_url("ftp://u:" + std::string(256, 'p') + "@h/", u));
  EXPECT_FALSE(parse_client_url("ftp://" + std::string(256, 'h') + "/", u));
  EXPECT_TRUE(parse_client_url("ftp://h/" + std::string(2046, 'x'), u));
  EXPECT_FALSE(parse_client_url("ftp://h/" + std::string(2047, 'x'), u));
}

TEST(MailReplies, NumberedRepliesAndHostileStreams) {
  struct Case {
    std::string bytes;
    bool ftp;
    int code;
    const char* last;
  };
  const Case cases[] = {
      {"220 ready\r\n", true, 220, "220 ready"},
      {"230-one\r\n230-two\nplain text\r\n230 done\r\n", true, 230, "230 done"},
      {"230-one\r\n2301x\r\n230 done\r\n", true, 230, "230 done"},
      {"250-a\r\n250-b\r\n250 c\r\n", false, 250, "250 c"},
      {"250-a\r\n250 b\r\n251 next\r\n", false, 250, "250 b"},
      {"hello\r\n", false, -1, ""},
      {"25", false, -1, ""},                   // cut off inside the code
      {"", false, -1, ""},                     // closed before a line began
      {"220-greeting\r\n", true, -1, ""},      // closed inside a multi-line reply
      {std::string(200000, '2'), false, -1, ""},   // a line without end
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread writer([&] {
      size_t off = 0;
      while (off < c.bytes.size()) {
        ssize_t n = send(sv[1], c.bytes.data() + off, c.bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
      shutdown(sv[1], SHUT_WR);
    });
    ReplyReader r(sv[0]);
    std::string last;
    EXPECT_EQ(read_numbered(r, c.ftp, &last), c.code) << c.bytes.substr(0, 40);
    if (c.code > 0) {
      EXPECT_EQ(last, c.last);
    }
    close(sv[0]);
    writer.join();
    close(sv[1]);
  }
}

TEST(MailReplies, LongLinesAndCountedBytesComeBackWhole) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string big(3000000, 'q');
  std::string stream = "* 1 FETCH {3000000}\r\n" + big + ")\r\n" + std::string(100000, 'z') + "\r\nlast";
  std::thread writer([&] {
    size_t off = 0;
    while (off < stream.size()) {
      ssize_t n = send(sv[1], stream.data() + off, stream.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += size_t(n);
    }
    shutdown(sv[1], SHUT_WR);
  });
  ReplyReader r(sv[0]);
  std::string l, bytes;
  ASSERT_TRUE(r.line(l));
  EXPECT_EQ(l, "* 1 FETCH {3000000}");
  ASSERT_TRUE(r.bytes(big.size(), bytes));
  EXPECT_TRUE(bytes == big);
  ASSERT_TRUE(r.line(l));
  EXPECT_EQ(l, ")");
  ASSERT_TRUE(r.line(l, 200000));
  EXPECT_EQ(l.size(), 100000u);
  ASSERT_TRUE(r.line(l));
  EXPECT_EQ(l, "last");   // a last line cut by the close still counts
  EXPECT_FALSE(r.line(l));
  close(sv[0]);
  writer.join();
  close(sv[1]);
}

TEST(MailFtpListing, MachineAndLongForms) {
  const std::string text =
      "type=dir;modify=20260101; sub\r\n"
      "type=file;size=3; a.txt\r\n"
      "type=DIR;perm=el; upper\r\n"
      "type=cdir; .\r\n"
      "type=file;no-name\r\n"
      "total 12\r\n"
      "drwxr-xr-x 2 u g 4096 Jan 1 10:00 my dir\n"
      "-rw-r--r-- 1 u g 3 Jan 1 10:00 b  c.txt\n"
      "lrwxrwxrwx 1 u g 3 Jan 1 10:00 link -> a.txt\n"
      "crw-r--r-- 1 u g 3 Jan 1 10:00 device\n"
      "-rw-r--r-- 1 u g 3 Jan 1 short\n"
      "drwxr-xr-x 2 u g 4096 Jan 1 10:00 ..\n"
      "\n";
  std::vector<std::string> got;
  for (const FtpEntry& e : ftp_parse_listing(text)) got.push_back(e.dir ? e.name + "/" : e.name);
  const std::vector<std::string> want = {"sub/", "a.txt", "upper/", "my dir/", "b c.txt", "link -> a.txt"};
  EXPECT_EQ(got, want);
}

// ---- against real servers ------------------------------------------------------------

class MailSmtp : public ::testing::Test {
 protected:
  static Peer peer;
  static void SetUpTestSuite() {
    symbols_init();
    peer.name = "smtp";
    peer.make_dir();
    peer.start();
  }
  static void TearDownTestSuite() { peer.stop(); }
  void SetUp() override {
    NV_NEED_PEER(peer.up, "the smtp test server");
    if (interpreter_path().empty()) GTEST_SKIP() << "no interpreter";
  }
};
Peer MailSmtp::peer;

TEST_F(MailSmtp, MailPortDeliversEveryMessageWithItsEnvelope) {
  std::string rcpts;
  for (int k = 0; k < 150; k++) rcpts += " r" + std::to_string(k) + "@x.test";
  std::string port = std::to_string(peer.port);
  std::string code =
      "p: open [scheme: 'esmtp host: \"127.0.0.1\" port-id: " + port + "]\n"
      "print [p/scheme p/host p/port-id p/user p/pass p/__sock]\n"
      "m: [s@x.test [" + rcpts + "] {Subject: one\n\nCRLF line\r\n.leading dot\rbare CR\n..two dots\nno end}]\n"
      "print same? m insert p m\n"
      "insert p [s@x.test \"t@x.test\" \"Subject: two^/^/.\"]\n"
      "print error? try [insert p [\"a@x.test^M^/RCPT TO:<evil@x.test>\" t@x.test \"x\"]]\n"
      "print p/__sock\n"
      "insert p [s@x.test t@x.test \"Subject: three^/^/after reconnect\"]\n"
      "print error? try [insert p [s@x.test]]\n"
      "probe close p\n"
      "print p/__sock\n";
  std::string out = run_script(peer.dir, code);
  EXPECT_EQ(out, "esmtp 127.0.0.1 " + port + " none none -1\ntrue\ntrue\n-1\ntrue\nnone\n-1\n");
  std::vector<std::string> files = files_in(peer.dir + "/maildir/new");
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> texts(3);
  for (const std::string& f : files) {
    std::string t = read_file(f);
    for (int k = 0; k < 3; k++)
      if (t.find(std::string("Subject: ") + (k == 0 ? "one" : k == 1 ? "two" : "three")) != std::string::npos)
        texts[size_t(k)] = t;
  }
  // Every recipient is in the envelope, the body arrives line for line with
  // its dots intact and no line break lost or doubled.
  const std::string& one = texts[0];
  EXPECT_NE(one.find("X-MailFrom: s@x.test\n"), std::string::npos);
  std::string want_rcpts = "X-RcptTo: r0@x.test";
  for (int k = 1; k < 150; k++) want_rcpts += ", r" + std::to_string(k) + "@x.test";
  EXPECT_NE(one.find(want_rcpts + "\n"), std::string::npos);
  size_t body = one.find("\n\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(one.substr(body + 2), "CRLF line\n.leading dot\nbare CR\n..two dots\nno end\n");
  EXPECT_NE(texts[1].find("\n\n.\n"), std::string::npos);
  EXPECT_NE(texts[2].find("after reconnect"), std::string::npos);
  EXPECT_EQ(one.find("evil"), std::string::npos);
  EXPECT_EQ(texts[1].find("evil"), std::string::npos);
}

class MailFtp : public ::testing::Test {
 protected:
  static Peer peer;
  static void SetUpTestSuite() {
    symbols_init();
    peer.name = "ftp";
    peer.make_dir();
    if (peer.dir.empty()) return;
    std::string root = peer.dir + "/ftp";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0755);
    write_file(root + "/a.txt", "one\r\ntwo\nthree");
    write_file(root + "/b.bin", std::string("\0\x01\xff\r\n", 5));
    write_file(root + "/sub/with space.txt", "x");
    write_file(root + "/keep.txt", "kept");
    // The account is the default login, so URLs with and without user
    // information reach the same files.
    peer.start("PEER_USER=anonymous PEER_PASS=visitor@");
  }
  static void TearDownTestSuite() { peer.stop(); }
  void SetUp() override {
    NV_NEED_PEER(peer.up, "the ftp test server");
  }
  static std::string url(const std::string& path, bool creds = true) {
    return std::string("ftp://") + (creds ? "anonymous:visitor%40@" : "") + "127.0.0.1:" +
           std::to_string(peer.port) + path;
  }
};
Peer MailFtp::peer;

TEST_F(MailFtp, RetrieveAndList) {
  struct Case {
    std::string url;
    bool binary, lines;
    TypeId type;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {url("/a.txt"), false, false, TypeId::String, {"one\r\ntwo\nthree"}},
      {url("/a.txt", false), false, false, TypeId::String, {"one\r\ntwo\nthree"}},
      {url("/b.bin"), true, false, TypeId::Binary, {std::string("\0\x01\xff\r\n", 5)}},
      {url("/a.txt"), false, true, TypeId::Block, {"one", "two", "three"}},
      {url("/sub/"), false, false, TypeId::Block, {"with space.txt"}},
      {url("/sub"), false, false, TypeId::Block, {"with space.txt"}},   // a directory without its "/"
  };
  for (const Case& c : cases) {
    Value out = make_none();
    ASSERT_TRUE(ftp_read(c.url, c.binary, c.lines, out)) << c.url;
    ASSERT_EQ(out.type, c.type) << c.url;
    if (c.type == TypeId::Block) EXPECT_EQ(strings_of(out), c.want) << c.url;
    else EXPECT_EQ(std::string(text_of(out)), c.want[0]) << c.url;
  }
  Value root = make_none();
  ASSERT_TRUE(ftp_read(url("/"), false, false, root));
  std::vector<std::string> names = strings_of(root);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.bin", "keep.txt", "sub/"}));
  Value none = make_none();
  EXPECT_FALSE(ftp_read(url("/missing.txt"), false, false, none));
  EXPECT_FALSE(ftp_read("ftp://127.0.0.1:" + std::to_string(free_port()) + "/a.txt", false, false, none));
}

TEST_F(MailFtp, StoreAppendAndDirectoryTest) {
  EXPECT_TRUE(ftp_store(url("/new.bin"), std::string("\0ab\r\n", 5), false));
  EXPECT_TRUE(ftp_store(url("/new.bin"), "cd", true));
  EXPECT_EQ(read_file(peer.dir + "/ftp/new.bin"), std::string("\0ab\r\ncd", 7));
  EXPECT_FALSE(ftp_store(url(""), "x", false));
  EXPECT_FALSE(ftp_store(url("/nodir/x.txt"), "x", false));
  struct Case {
    std::string url;
    bool dir;
  };
  const Case cases[] = {
      {url("/sub"), true},   {url("/sub/", false), true}, {url("/a.txt"), false},
      {url("/nothing"), false}, {url(""), true},          {url("/"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(ftp_dir(c.url), c.dir) << c.url;
}

TEST_F(MailFtp, TextFromTheUrlCannotAddCommands) {
  Value out = make_none();
  EXPECT_FALSE(ftp_read(url("/a.txt%0D%0ADELE%20keep.txt"), false, false, out));
  EXPECT_FALSE(ftp_store(url("/x%0ADELE keep.txt"), "x", false));
  EXPECT_FALSE(ftp_dir(url("/sub%0D%0ADELE%20keep.txt")));
  EXPECT_FALSE(ftp_read("ftp://anonymous:visitor%0D%0ADELE%20keep.txt@127.0.0.1:" + std::to_string(peer.port) + "/",
                        false, false, out));
  EXPECT_EQ(read_file(peer.dir + "/ftp/keep.txt"), "kept");
}

TEST(MailFtpPassive, DataGoesToTheControlPeerNotTheNamedAddress) {
  symbols_init();
  int data_port = 0;
  int data_fd = listen_local(&data_port);
  ASSERT_GE(data_fd, 0);
  std::atomic<bool> served{false};
  std::thread data([&] {
    pollfd p{data_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int c = accept(data_fd, nullptr, nullptr);
    if (c < 0) return;
    send(c, "payload", 7, MSG_NOSIGNAL);
    close(c);
    served = true;
  });
  // The reply names an address nothing answers on; only the port is used.
  std::string pasv = "227 Entering Passive Mode (192,0,2,1," + std::to_string(data_port / 256) + "," +
                     std::to_string(data_port % 256) + ")\r\n";
  ScriptedPeer ctl("220 hi\r\n", [&](const std::string& l) -> std::string {
    if (l.rfind("USER", 0) == 0) return "230 in\r\n";
    if (l.rfind("TYPE", 0) == 0) return "200 ok\r\n";
    if (l == "PASV") return pasv;
    if (l.rfind("RETR", 0) == 0) {
      for (int i = 0; i < 200 && !served; i++) usleep(10000);
      return "150 go\r\n226 done\r\n";
    }
    return "500 no\r\n";
  });
  Value out = make_none();
  ASSERT_TRUE(ftp_read("ftp://127.0.0.1:" + std::to_string(ctl.port()) + "/f", false, false, out));
  EXPECT_EQ(std::string(text_of(out)), "payload");
  data.join();
  close(data_fd);
}

TEST(MailHostilePeers, MalformedAndCutRepliesAnswerNothing) {
  symbols_init();
  struct Case {
    const char* scheme;
    std::string greeting;
    std::function<std::string(const std::string&)> answer;
  };
  const Case cases[] = {
      // FTP: a greeting that is not a numbered reply; a reply cut off.
      {"ftp", "hello there\r\n", [](const std::string&) { return std::string("<close>"); }},
      {"ftp", "220 hi\r\n", [](const std::string&) { return std::string("23<close>"); }},
      {"ftp", "220-a\r\n220-b\r\n<close>", [](const std::string&) { return std::string("<close>"); }},
      // POP: a message without its final "." line.
      {"pop", "+OK\r\n",
       [](const std::string& l) {
         if (l == "STAT") return std::string("+OK 1 10\r\n");
         if (l == "RETR 1") return std::string("+OK\r\nline\r\n<close>");
         return l.rfind("QUIT", 0) == 0 ? std::string("<close>") : std::string("+OK\r\n");
       }},
      {"pop", "-ERR go away\r\n", [](const std::string&) { return std::string("<close>"); }},
      // IMAP: a login answered NO whose text holds " OK" is not done.
      {"imap", "* OK ready\r\n",
       [](const std::string& l) {
         if (l.rfind("a1 ", 0) == 0) return std::string("a1 NO [x] not OK\r\n");
         return std::string("* OK\r\n");
       }},
      {"imap", "* OK ready\r\n",
       [](const std::string& l) {
         if (l.rfind("a1 ", 0) == 0) return std::string("a1 OKAY\r\n");
         return std::string("<close>");
       }},
      // IMAP: a literal larger than what arrives before the close.
      {"imap", "* OK ready\r\n",
       [](const std::string& l) {
         if (l.rfind("a1 ", 0) == 0) return std::string("a1 OK\r\n");
         if (l.rfind("a2 ", 0) == 0) return std::string("a2 OK\r\n");
         if (l.rfind("a3 ", 0) == 0) return std::string("* 1 FETCH (BODY[] {100}\r\nshort<close>");
         return std::string("<close>");
       }},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(c.greeting, c.answer);
    std::string u = std::string(c.scheme) + "://u:secret@127.0.0.1:" + std::to_string(peer.port()) + "/f";
    Value out = make_none();
    bool ok = !strcmp(c.scheme, "ftp") ? ftp_read(u, false, false, out)
              : !strcmp(c.scheme, "pop") ? pop_fetch(u, out)
                                         : imap_fetch(u, out);
    EXPECT_FALSE(ok) << c.scheme << " " << c.greeting;
  }
}

class MailBoxes : public ::testing::Test {
 protected:
  static Peer pop, imap;
  static std::vector<std::string> messages;
  static void fill(Peer& p, const char* name) {
    p.name = name;
    p.make_dir();
    if (p.dir.empty()) return;
    mkdir((p.dir + "/maildir").c_str(), 0755);
    mkdir((p.dir + "/maildir/new").c_str(), 0755);
    for (size_t k = 0; k < messages.size(); k++)
      write_file(p.dir + "/maildir/new/" + std::to_string(k + 1) + ".msg" + std::to_string(k), messages[k]);
    p.start();
  }
  static void SetUpTestSuite() {
    symbols_init();
    std::string big = "Subject: big\n\n";
    for (int k = 0; k < 4; k++) big += std::string(300000, char('a' + k)) + "\n";   // long lines, over 1 MB
    big += ".starts with a dot\nend\n";
    messages = {"Subject: one\n\nfirst\n.dot line\n", "Subject: two\n\nsecond\n", big};
    fill(pop, "pop3");
    fill(imap, "imap");
  }
  static void TearDownTestSuite() {
    pop.stop();
    imap.stop();
  }
  static std::string url(const char* scheme, const Peer& p, const std::string& auth, const std::string& path = "") {
    return std::string(scheme) + "://" + auth + "@127.0.0.1:" + std::to_string(p.port) + path;
  }
};
Peer MailBoxes::pop, MailBoxes::imap;
std::vector<std::string> MailBoxes::messages;

TEST_F(MailBoxes, PopFetchesEveryMessageWhole) {
  NV_NEED_PEER(pop.up, "the pop3 test server");
  Value out = make_none();
  ASSERT_TRUE(pop_fetch(url("pop", pop, "tester:secret"), out));
  std::vector<std::string> got = strings_of(out);
  ASSERT_EQ(got.size(), messages.size());
  for (size_t k = 0; k < messages.size(); k++) {
    std::string want = messages[k];
    want.pop_back();   // lines joined by line feeds, none after the last
    EXPECT_TRUE(got[k] == want) << "message " << k + 1 << " of " << got[k].size() << " bytes";
  }
  EXPECT_FALSE(pop_fetch(url("pop", pop, "tester:secret%0D%0ADELE 1"), out));
  EXPECT_FALSE(pop_fetch("pop://127.0.0.1:" + std::to_string(pop.port), out));   // no credentials
}

TEST_F(MailBoxes, ImapFetchesEveryMessageWhole) {
  NV_NEED_PEER(imap.up, "the imap test server");
  Value out = make_none();
  ASSERT_TRUE(imap_fetch(url("imap", imap, "tester:secret", "/INBOX"), out));
  std::vector<std::string> got = strings_of(out);
  ASSERT_EQ(got.size(), messages.size());
  for (size_t k = 0; k < messages.size(); k++) {
    std::string want;
    for (char ch : messages[k]) want += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_TRUE(got[k] == want) << "message " << k + 1 << " of " << got[k].size() << " bytes";
  }
  Value again = make_none();
  ASSERT_TRUE(imap_fetch(url("imap", imap, "tester:secret"), again));   // INBOX by default
  EXPECT_EQ(strings_of(again).size(), messages.size());
  EXPECT_FALSE(imap_fetch(url("imap", imap, "tester:secret", "/NoSuchBox"), out));
  EXPECT_FALSE(imap_fetch(url("imap", imap, "tester:secret", "/INBOX%0D%0Aa9 LOGOUT"), out));
}

// The conversation on the wire, with a peer that asks for authentication and
// turns down AUTH PLAIN: every line the client sends, in order.
TEST(MailSmtpWire, AuthenticationFallbackAndBodyLines) {
  if (interpreter_path().empty()) GTEST_SKIP() << "no interpreter";
  bool in_data = false;
  ScriptedPeer peer("220 wire\r\n", [&](const std::string& l) -> std::string {
    if (in_data) {
      if (l == ".") {
        in_data = false;
        return "250 queued\r\n";
      }
      return "";
    }
    if (l.rfind("EHLO ", 0) == 0) return "250-wire\r\n250 AUTH PLAIN LOGIN\r\n";
    if (l.rfind("AUTH PLAIN ", 0) == 0) return "504 not that one\r\n";
    if (l == "AUTH LOGIN") return "334 VXNlcm5hbWU6\r\n";
    if (l == "am9l") return "334 UGFzc3dvcmQ6\r\n";
    if (l == "aHVudGVyMg==") return "235 in\r\n";
    if (l == "DATA") {
      in_data = true;
      return "354 go\r\n";
    }
    if (l == "QUIT") return "221 bye\r\n<close>";
    return "250 ok\r\n";
  });
  char tmpl[] = "/tmp/nuvik-mail-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string dir = tmpl;
  std::string out = run_script(dir, "p: open [scheme: 'smtp host: \"127.0.0.1\" port-id: " +
                                        std::to_string(peer.port()) +
                                        " user: \"joe\" pass: \"hunter2\"]\n"
                                        "insert p [a@x.test [b@x.test %c@x.test \"\" 42] {.one\r\r\n..two\n\n.}]\n"
                                        "close p print \"sent\"\n");
  (void)system(("rm -rf " + dir).c_str());
  EXPECT_EQ(out, "sent\n");
  const std::vector<std::string> want = {
      "EHLO", "AUTH PLAIN AGpvZQBodW50ZXIy", "AUTH LOGIN", "am9l", "aHVudGVyMg==",
      "MAIL FROM:<a@x.test>", "RCPT TO:<b@x.test>", "RCPT TO:<c@x.test>", "DATA",
      "..one", "", "...two", "", "..", ".", "QUIT"};
  std::vector<std::string> got = peer.received();
  if (!got.empty() && got[0].rfind("EHLO ", 0) == 0) got[0] = "EHLO";
  EXPECT_EQ(got, want);
}
