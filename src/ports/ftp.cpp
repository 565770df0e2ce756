// The FTP client over plain sockets: login, passive data connections,
// transfers, and the listing parser.
#include "ports/ftp.h"
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "core/series.h"
#include "ports/mail.h"
#include "ports/socket.h"

namespace nv {

namespace {

// A data connection that never ends fails instead of growing without bound.
constexpr size_t kMaxTransfer = size_t(INT32_MAX);

// Compares two strings of equal length byte by byte, ignoring ASCII case; strings of different
// lengths never match. The casts to uint8_t keep tolower from receiving negative char values.
bool eq_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower(uint8_t(a[i])) != tolower(uint8_t(b[i]))) return false;
  return true;
}

// One control connection; closes its socket when it goes.
struct Control {
  // -1 means no connection yet; the destructor closes the socket only when it is 0 or above.
  int fd = -1;
  // Starts on no socket; login replaces it with a reader on the connected socket before any
  // command is sent.
  ReplyReader reader{-1};
  std::string host;
  ~Control() {
    if (fd >= 0) close(fd);
  }
  // Sends one command line, then reads the whole reply, continuation lines included; -1 when the
  // send fails or the reply is unreadable, and text receives the reply's last line.
  int command(const std::string& cmd, std::string* text = nullptr) {
    if (!send_line(fd, cmd)) return -1;
    return read_numbered(reader, true, text);
  }
};

// Connects to port 21 when the URL gives none, and requires the 220 greeting. USER is the URL's
// user or "anonymous". PASS is sent only after a 331 reply, so a server that answers USER with 230
// logs in without one. Success is 200, 202 or 230.
bool login(const ClientUrl& u, Control& c) {
  c.fd = plain_connect(u.host, u.port ? u.port : 21);
  if (c.fd < 0) return false;
  c.reader = ReplyReader(c.fd);
  c.host = u.host;
  if (read_numbered(c.reader, true) != 220) return false;
  int code = c.command("USER " + (u.credentials && !u.user.empty() ? u.user : std::string("anonymous")));
  if (code == 331) code = c.command("PASS " + (u.credentials && !u.pass.empty() ? u.pass : std::string("visitor@")));
  return code == 200 || code == 202 || code == 230;
}

// The passive data connection. The PASV reply gives only the port: the data
// connection goes to the address the control connection reached, so a
// server cannot send the client elsewhere.
int passive(Control& c) {
  std::string text;
  // The port is the last two numbers: "(10,0,0,5,19,137)" gives 19*256+137 = 5001. The four
  // address numbers are read but not used.
  if (c.command("PASV", &text) == 227) {
    size_t open = text.find('(');
    int n[6];
    if (open != std::string::npos &&
        sscanf(text.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) == 6 &&
        n[4] >= 0 && n[4] <= 255 && n[5] >= 0 && n[5] <= 255) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      // The peer address of the control socket, turned back into text for plain_connect.
      if (getpeername(c.fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        int fd = plain_connect(address_text(reinterpret_cast<sockaddr*>(&peer)), n[4] * 256 + n[5]);
        if (fd >= 0) return fd;
      }
    }
  }
  // Reached when PASV is refused, its reply cannot be parsed, or its connection fails. In
  // "(|||6446|)" the port follows the third '|' after the '(', so strtol reads 6446.
  if (c.command("EPSV", &text) != 229) return -1;
  size_t open = text.find('(');
  if (open == std::string::npos) return -1;
  size_t bar = open;
  for (int k = 0; k < 3; k++) {
    bar = text.find('|', bar + 1);
    if (bar == std::string::npos) return -1;
  }
  long port = strtol(text.c_str() + bar + 1, nullptr, 10);
  if (port <= 0 || port > 65535) return -1;
  // Connects by the host name the control connection used, not by its peer address.
  return plain_connect(c.host, int(port));
}

// A command that moves data from the server: the bytes received, or false.
bool transfer(Control& c, const std::string& cmd, std::string& data) {
  data.clear();
  // The data connection is opened before the command goes out, so the server has somewhere to send
  // the bytes.
  int dfd = passive(c);
  if (dfd < 0) return false;
  int code = c.command(cmd);
  // Only the preliminary replies 125 and 150 mean the transfer has started; the unused data socket
  // is closed on any other code.
  if (code != 125 && code != 150) {
    close(dfd);
    return false;
  }
  std::vector<char> chunk(16384);
  bool ok = true;
  for (;;) {
    ssize_t n = recv(dfd, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      // The limit is checked before appending, so data never grows past kMaxTransfer.
      if (data.size() + size_t(n) > kMaxTransfer) {
        ok = false;
        break;
      }
      data.append(chunk.data(), size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is the server's orderly close and ends the data normally; any other error
    // fails the transfer.
    if (n < 0) ok = false;   // reset or the receive limit passed
    break;
  }
  // The data socket is closed before the completion reply is read; 226 or 250 confirms the
  // transfer.
  close(dfd);
  if (!ok) return false;
  code = read_numbered(c.reader, true);
  return code == 226 || code == 250;
}

bool listing(Control& c, const std::string& path, Value& out) {
  // The TYPE A reply is not checked. MLSD is tried first and LIST only after it fails; each
  // transfer clears data first.
  c.command("TYPE A");
  std::string data;
  if (!transfer(c, "MLSD " + path, data) && !transfer(c, "LIST " + path, data)) return false;
  Value block = make_block();
  for (const FtpEntry& e : ftp_parse_listing(data))
    series_append_value(block.ser.s, make_string(e.dir ? e.name + "/" : e.name, TypeId::File));
  out = block;
  return true;
}

// Splits on LF and drops one CR before it. A final LF adds no empty line: "a\r\nb\n" gives "a" and
// "b", while "a\n\nb" gives "a", "" and "b".
Value lines_of(std::string_view text) {
  Value block = make_block();
  size_t i = 0;
  while (i < text.size()) {
    size_t lf = text.find('\n', i);
    std::string_view line = text.substr(i, lf == std::string_view::npos ? std::string_view::npos : lf - i);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    series_append_value(block.ser.s, make_string(line));
    if (lf == std::string_view::npos) break;
    i = lf + 1;
  }
  return block;
}

}  // namespace

std::vector<FtpEntry> ftp_parse_listing(std::string_view text) {
  std::vector<FtpEntry> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t lf = text.find('\n', i);
    std::string_view line = text.substr(i, lf == std::string_view::npos ? std::string_view::npos : lf - i);
    // The cursor moves past the line before any test, so each continue below goes on to the next
    // line.
    i = lf == std::string_view::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skips empty lines, lines over 2047 bytes and the "total " summary of a long listing.
    if (line.empty() || line.size() > 2047 || line.substr(0, 6) == "total ") continue;
    FtpEntry e;
    // Any ';' on a line selects the machine form, including a long-listing line whose name holds
    // one.
    if (line.find(';') != std::string_view::npos) {
      // Machine listing: facts separated by ";", then a space and the name.
      size_t sp = line.find("; ");
      if (sp == std::string_view::npos) continue;
      // The name is everything after the first "; ": "type=dir;size=0; pub" gives name "pub" and
      // dir true.
      e.name = std::string(line.substr(sp + 2));
      size_t type = line.find("type=");
      e.dir = type != std::string_view::npos && eq_ci(line.substr(type + 5, 3), "dir");
    } else {
      // Long listing: the name is the ninth field and all that follow.
      std::vector<std::string_view> fields;
      size_t k = 0;
      // Takes at most 32 fields split on spaces and tabs. The name is rebuilt from fields nine and
      // up joined by single spaces, so runs of blanks in a name become one space.
      while (k < line.size() && fields.size() < 32) {
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) k++;
        if (k >= line.size()) break;
        size_t b = k;
        while (k < line.size() && line[k] != ' ' && line[k] != '\t') k++;
        fields.push_back(line.substr(b, k - b));
      }
      // "drwxr-xr-x 2 u g 4096 Jan 1 12:00 my dir" has 10 fields and gives the name "my dir" with
      // dir true. A link line starting with 'l' keeps any "-> target" in its name.
      if (fields.size() < 9 || (line[0] != 'd' && line[0] != 'l' && line[0] != '-')) continue;
      for (size_t f = 8; f < fields.size(); f++) {
        if (f > 8) e.name += ' ';
        e.name.append(fields[f]);
      }
      e.dir = line[0] == 'd';
    }
    // Empty names and the "." and ".." entries are dropped.
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    out.push_back(std::move(e));
  }
  return out;
}

bool ftp_read(std::string_view url, bool binary, bool lines, Value& out) {
  ClientUrl u;
  if (!parse_client_url(url, u)) return false;
  Control c;
  if (!login(u, c)) return false;
  // An empty path or one ending in "/" is listed without trying a retrieval; an empty path lists
  // ".".
  if (u.path.empty() || u.path.back() == '/') return listing(c, u.path.empty() ? "." : u.path, out);
  c.command("TYPE I");
  std::string data;
  if (transfer(c, "RETR " + u.path, data)) {
    // binary takes precedence over lines; with neither, the whole file becomes one string.
    if (binary) out = make_binary(data.data(), data.size());
    else if (lines) out = lines_of(data);
    else out = make_string(data);
    return true;
  }
  // Not a file: perhaps a directory named without its trailing "/".
  if (c.command("CWD " + u.path) != 250) return false;
  return listing(c, ".", out);
}

bool ftp_store(std::string_view url, const std::string& bytes, bool append) {
  ClientUrl u;
  if (!parse_client_url(url, u) || u.path.empty()) return false;
  Control c;
  if (!login(u, c) || c.command("TYPE I") < 0) return false;
  int dfd = passive(c);
  if (dfd < 0) return false;
  int code = c.command((append ? "APPE " : "STOR ") + u.path);
  if (code != 125 && code != 150) {
    close(dfd);
    return false;
  }
  // All bytes must be sent. The data socket is closed before the completion reply is read, whether
  // or not the send succeeded.
  bool sent = send_all(dfd, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size());
  close(dfd);
  if (!sent) return false;
  code = read_numbered(c.reader, true);
  return code == 226 || code == 250;
}

bool ftp_dir(std::string_view url) {
  ClientUrl u;
  if (!parse_client_url(url, u)) return false;
  // An empty path or "/" counts as a directory without connecting; any other path needs a login
  // and a 250 reply to CWD.
  if (u.path.empty() || u.path == "/") return true;
  Control c;
  return login(u, c) && c.command("CWD " + u.path) == 250;
}

}  // namespace nv
