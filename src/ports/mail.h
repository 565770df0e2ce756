// The mail clients (SMTP mail port, POP3 and IMAP fetches) and the pieces
// every line-based protocol client shares: the client URL record, a reply
// reader over a socket, and complete command sends.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include "core/value.h"

namespace nv {

// A client URL cracked into its parts. User, password and path are
// percent-decoded; parsing fails when any of them then holds CR, LF or a
// zero byte, or when a part is longer than its limit (user and password 255,
// host 255, path 2047), so no URL text can add a command to a conversation.
struct ClientUrl {
  std::string scheme, user, pass, host, path;
  int port = 0;
  bool credentials = false;
};
bool parse_client_url(std::string_view text, ClientUrl& u);

// True when the text holds CR, LF or a zero byte.
bool has_line_break(std::string_view text);

// Reads lines and counted bytes from a socket into a growable buffer. The
// socket's own receive limit bounds every wait. A line (without its LF, a CR
// before the LF dropped) longer than `max_line` fails instead of growing
// without end.
class ReplyReader {
 public:
  explicit ReplyReader(int fd) : fd_(fd) {}
  bool line(std::string& out, size_t max_line = kDefaultMaxLine);
  bool bytes(size_t n, std::string& out);
  static constexpr size_t kDefaultMaxLine = 65536;

 private:
  bool fill();
  int fd_;
  std::string buf_;
  size_t pos_ = 0;
};

// Reads a numbered reply: the code, or -1 when the connection failed or the
// reply is malformed. FTP replies end at "CODE " after a "CODE-" line, SMTP
// replies at the first line without "-" in fourth place. `text` receives
// the last line.
int read_numbered(ReplyReader& r, bool ftp, std::string* text = nullptr);

// Sends the command followed by CR LF, in full.
bool send_line(int fd, std::string_view command);

// read on "pop://" and "imap://": a block of message strings; false for any
// failure (the caller answers none).
bool pop_fetch(std::string_view url, Value& out);
bool imap_fetch(std::string_view url, Value& out);

// The mail port: open of an smtp or esmtp spec block (true with the port
// object in out), insert of a message (true when the port is a mail port,
// with the answer in out), close (true when the port is a mail port).
bool mail_open(const Value& spec, Value& out);
bool mail_insert(const Value& port, const Value& msg, Value& out);
bool mail_close(const Value& port);

}  // namespace nv
