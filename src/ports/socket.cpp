// Sockets: tcp clients and listeners, udp ports, socket reads with time
// limits, complete sends, socket modes, address forms and "dns://" lookups.
//
// Every blocking call is bounded: connects wait at most 10 s per address,
// reads and accepts the port's timeout, stalled sends 5 s per stall, and the
// kernel's own receive and send limits are 12 s on connected sockets.
#include "ports/socket.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/error.h"
#include "core/gc.h"
#include "core/series.h"
#include "core/symbols.h"
#include "ports/mail.h"

namespace nv {

namespace {

constexpr int kConnectWaitMs = 10000;
constexpr int kKernelLimitMs = 12000;
constexpr int kSendStallMs = 5000;
constexpr int kReadDefaultMs = 5000;
constexpr int kAcceptDefaultMs = 10000;
// One receive takes at most this many bytes: recvfrom cuts a longer datagram, and more stream data
// waits for the next read.
constexpr size_t kReceiveMax = 8192;

// ASCII case-insensitive prefix test; same_ci adds an equal-length check to make it whole-string
// equality.
bool starts_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); k++)
    if (tolower(uint8_t(text[k])) != tolower(uint8_t(prefix[k]))) return false;
  return true;
}

bool same_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_ci(a, b); }

// Waits for one socket to become readable (or writable); a negative time
// counts as 0. An interrupt (Ctrl-C) ends the wait as a timeout would.
bool wait_fd(int fd, bool write, int ms) {
  pollfd p{fd, short(write ? POLLOUT : POLLIN), 0};
  // The deadline is fixed once, so a poll resumed after an interrupt waits only for the time left,
  // not the full time again.
  int64_t end = os::now_us() + int64_t(ms < 0 ? 0 : ms) * 1000;
  for (;;) {
    // Rounds the remaining microseconds up to whole ms: 1500 µs left polls for 2 ms, where
    // rounding down would poll 0 ms and end early.
    int64_t left = (end - os::now_us() + 999) / 1000;
    int n = poll(&p, 1, int(left < 0 ? 0 : left));
    // poll also counts POLLERR or POLLHUP as ready, so a reset or closed peer returns true and the
    // following recv or getsockopt reports it.
    if (n > 0) return true;
    // Only EINTR with time left and no attention flag loops; a timeout or any other error answers
    // false.
    if (n == 0 || errno != EINTR || left <= 0 || g_attention) return false;
  }
}

// Connected sockets never block longer than this in one receive or send, so
// a peer that stops reading cannot hang a complete send.
void set_kernel_limits(int fd) {
  // Whole seconds only: 12000 ms gives tv_sec 12, tv_usec 0. setsockopt results are not checked.
  timeval tv{kKernelLimitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_blocking(int fd, bool blocking) {
  // Read-modify-write keeps the other status flags; if F_GETFL fails the mode is left as it was.
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl >= 0) fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

int port_of(const sockaddr* sa) {
  // Ports are stored in network byte order; any family other than IPv4 or IPv6 gives 0.
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  if (sa->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  return 0;
}

struct AddrList {
  // Owns the getaddrinfo result and frees it when the holder goes out of scope.
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head) freeaddrinfo(head);
  }
};

bool resolve(const std::string& host, int port, int family, int socktype, bool passive, AddrList& out) {
  // getaddrinfo takes a C string, so an embedded NUL would cut the host short; such a name is
  // refused.
  if (host.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  if (passive) hints.ai_flags = AI_PASSIVE;
  std::string service = std::to_string(port);
  // An empty host passes null: with AI_PASSIVE that is the wildcard address for binding, otherwise
  // the loopback address. True only when a list with at least one address came back.
  return getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.head) == 0 && out.head;
}

// Local and peer addresses of a connected socket into the handle and the
// port's address fields.
void fill_connected_fields(const Value& port, PortHandle& h) {
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  bool have_local = getsockname(h.socket, reinterpret_cast<sockaddr*>(&local), &ll) == 0;
  bool have_remote = getpeername(h.socket, reinterpret_cast<sockaddr*>(&remote), &rl) == 0;
  h.local_address = address_text(have_local ? reinterpret_cast<sockaddr*>(&local) : nullptr);
  h.remote_address = address_text(have_remote ? reinterpret_cast<sockaddr*>(&remote) : nullptr);
  int rport = have_remote ? port_of(reinterpret_cast<sockaddr*>(&remote)) : 0;
  int lport = have_local ? port_of(reinterpret_cast<sockaddr*>(&local)) : 0;
  // port-id and remote-port both hold the peer's port, and host is rewritten from the peer
  // address, replacing any host tuple set at open.
  port_set_field(port, "port-id", make_integer(rport));
  port_set_field(port, "remote-port", make_integer(rport));
  port_set_field(port, "local-port", make_integer(lport));
  port_set_field(port, "local-ip", address_tuple(h.local_address));
  port_set_field(port, "remote-ip", address_tuple(h.remote_address));
  port_set_field(port, "host", address_tuple(h.remote_address));
  h.has_remote = true;
  h.connected = true;
}

// The state of a listening TCP or UDP port (flags, func and terminator differ
// from the connection state the port was made with).
void set_state(const Value& port, int64_t flags, int64_t func, const char* with) {
  // A port without a state field, or whose state is not an object, is left unchanged.
  Value* st = ctx_lookup(port.obj, intern("state"));
  if (!st || st->type != TypeId::Object) return;
  Value state = *st;
  port_set_field(state, "flags", make_integer(flags));
  port_set_field(state, "func", make_integer(func));
  port_set_field(state, "with", make_string(with));
}

// A non-blocking connect to one IPv4 candidate, waiting up to 10 s.
int try_connect(const addrinfo* ai) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started later by exec.
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  // Non-blocking during connect so the wait is bounded by wait_fd rather than the kernel's own
  // connect timeout.
  set_blocking(fd, false);
  int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0) {
    int err = 0;
    socklen_t el = sizeof err;
    // A pending connect turns writable when it finishes either way; SO_ERROR then tells success
    // (0) from failure. Any other immediate error, a timeout or a nonzero SO_ERROR closes the
    // socket and answers -1.
    if (errno != EINPROGRESS || !wait_fd(fd, true, kConnectWaitMs) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  // Back to blocking, so later reads and sends are bounded by wait_fd and the kernel limits rather
  // than seeing EAGAIN.
  set_blocking(fd, true);
  return fd;
}

bool open_tcp_client(const PortSpec& ps, const OpenFlags& flags, Value& out) {
  int portno = ps.port_given ? int(ps.port_id) : 80;
  if (ps.port_id > 65535) raise_error(ErrorId::CannotConnect, ps.host);
  Value port = port_make(PortKind::Tcp);
  PortHandle& h = *port_handle(port);
  h.binary = flags.binary;
  h.lines = flags.lines;
  port_set_field(port, "host", address_tuple(ps.host));
  if (!ps.user.empty()) port_set_field(port, "user", make_string(ps.user));
  if (!ps.pass.empty()) port_set_field(port, "pass", make_string(ps.pass));
  AddrList list;
  if (!resolve(ps.host, portno, AF_UNSPEC, SOCK_STREAM, false, list)) raise_error(ErrorId::CannotConnect, ps.host);
  int fd = -1;
  // Candidates are tried in resolver order; the first IPv4 one that connects wins and other
  // families are skipped.
  for (addrinfo* ai = list.head; ai && fd < 0; ai = ai->ai_next)
    if (ai->ai_family == AF_INET) fd = try_connect(ai);
  if (fd < 0) raise_error(ErrorId::CannotConnect, ps.host);
  h.socket = fd;
  fill_connected_fields(port, h);
  // The limits are set after connecting, since the connect itself is bounded by try_connect's
  // wait.
  set_kernel_limits(fd);
  out = port;
  return true;
}

bool open_tcp_listener(const PortSpec& ps, const OpenFlags& flags, Value& out) {
  // With no port given, 0 lets the kernel pick a free port; port-id and local-port below record
  // the number as given.
  int portno = ps.port_given ? int(ps.port_id) : 0;
  if (ps.port_id > 65535 || ps.port_id < 0) raise_error(ErrorId::CannotOpen, "");
  AddrList list;
  // A passive resolve with an empty host gives the IPv4 wildcard, so the listener accepts on every
  // local interface.
  if (!resolve("", portno, AF_INET, SOCK_STREAM, true, list)) raise_error(ErrorId::CannotOpen, "");
  int fd = -1;
  for (addrinfo* ai = list.head; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Backlog of 16; a candidate that fails to bind or listen is closed and the next one is tried.
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 16) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) raise_error(ErrorId::CannotOpen, "");
  Value port = port_make(PortKind::Tcp);
  PortHandle& h = *port_handle(port);
  h.binary = flags.binary;
  h.lines = flags.lines;
  h.socket = fd;
  h.listening = true;
  port_set_field(port, "port-id", make_integer(portno));
  port_set_field(port, "local-port", make_integer(portno));
  port_set_field(port, "local-ip", make_tuple4(0, 0, 0, 0));
  set_state(port, kStateFlagsEndpoint, kStateFuncListening, "\n");
  out = port;
  return true;
}

// A UDP socket bound to `portno` on every IPv4 address; -1 on failure.
int bound_udp(int portno) {
  AddrList list;
  if (!resolve("", portno, AF_INET, SOCK_DGRAM, true, list)) return -1;
  for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The first candidate that binds is returned open; each failed one is closed before the next.
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    close(fd);
  }
  return -1;
}

bool open_udp(const PortSpec& ps, const OpenFlags& flags, Value& out) {
  // A non-empty host makes a sending port aimed at host:port (default 80); no host makes a
  // receiver bound to the given port (default 0, any).
  bool to_host = ps.host_given && !ps.host.empty();
  int portno = ps.port_given ? int(ps.port_id) : (to_host ? 80 : 0);
  if (ps.port_id > 65535 || ps.port_id < 0) raise_error(ErrorId::CannotOpen, "");
  // A sending port binds port 0, so the kernel picks its local port and portno serves only as the
  // destination.
  int fd = bound_udp(to_host ? 0 : portno);
  if (fd < 0) raise_error(ErrorId::CannotOpen, "");
  Value port = port_make(PortKind::Udp);
  PortHandle& h = *port_handle(port);
  h.binary = flags.binary;
  h.lines = flags.lines;
  h.socket = fd;
  if (to_host) {
    AddrList list;
    // Only the first resolved address is kept; if resolving fails the port still opens, has_remote
    // stays false and writes send nothing.
    if (resolve(ps.host, portno, AF_INET, SOCK_DGRAM, false, list))
      h.remote_sockaddr.assign(reinterpret_cast<const char*>(list.head->ai_addr), list.head->ai_addrlen);
    port_set_field(port, "port-id", make_integer(portno));
    port_set_field(port, "remote-port", make_integer(portno));
    port_set_field(port, "remote-ip", address_tuple(ps.host));
    port_set_field(port, "local-port", make_integer(0));
    port_set_field(port, "local-ip", make_tuple4(0, 0, 0, 0));
    h.remote_address = ps.host.substr(0, 63);
    h.has_remote = !h.remote_sockaddr.empty();
  } else {
    sockaddr_storage local{};
    socklen_t ll = sizeof local;
    int bound = portno;
    std::string text = "0.0.0.0";
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0) {
      bound = port_of(reinterpret_cast<sockaddr*>(&local));
      text = address_text(reinterpret_cast<sockaddr*>(&local));
    }
    h.local_address = text;
    port_set_field(port, "port-id", make_integer(bound));
    port_set_field(port, "local-port", make_integer(bound));
    port_set_field(port, "local-ip", address_tuple(text));
  }
  set_state(port, kStateFlagsEndpoint, kStateFuncUdp, "\n");
  out = port;
  return true;
}

}  // namespace

bool socket_open(const PortSpec& ps, const OpenFlags& flags, Value& out) {
  // The udp scheme is matched in any case; otherwise a non-empty host makes a TCP client and no
  // host a listener.
  if (same_ci(ps.scheme, "udp")) return open_udp(ps, flags, out);
  if (ps.host_given && !ps.host.empty()) return open_tcp_client(ps, flags, out);
  return open_tcp_listener(ps, flags, out);
}

// Answers are built from bytes by the port rule: lines, else binary, else string.
Value socket_answer(const std::string& bytes, const PortHandle& h) {
  return bytes_answer(bytes, h.lines, h.binary);
}

bool socket_read(const Value& port, PortHandle& h, bool part, int64_t len, Value& out) {
  out = make_none();
  // Answers none and false on a closed or listening socket; listeners are served by socket_accept.
  if (h.socket < 0 || h.listening) return false;
  if (part && len < 0) len = 0;
  std::string got;
  // Bytes left from an earlier part read are served first without touching the socket: 10 buffered
  // and a part read of 4 answers 4 and keeps 6. A whole read takes the whole buffer and receives
  // nothing more.
  if (!h.buffer.empty()) {
    size_t take = part ? size_t(std::min<int64_t>(len, int64_t(h.buffer.size()))) : h.buffer.size();
    got = h.buffer.substr(0, take);
    h.buffer.erase(0, take);
    out = socket_answer(got, h);
    return true;
  }
  int ms = h.timeout_ms > 0 ? h.timeout_ms : kReadDefaultMs;
  // No data before the timeout: a whole read raises NoData, a part read answers false with none.
  if (!wait_fd(h.socket, false, ms)) {
    if (!part) raise_error(ErrorId::NoData);
    return false;
  }
  char buf[kReceiveMax];
  ssize_t n;
  // One receive per call, repeated only when a signal interrupts it; a whole read does not loop to
  // end of stream.
  do {
    n = h.kind == PortKind::Udp ? recvfrom(h.socket, buf, sizeof buf, 0, nullptr, nullptr)
                                : recv(h.socket, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // UDP carries empty datagrams; only a stream's zero read is its end.
    if (n == 0 && h.kind == PortKind::Udp) {
      out = socket_answer(std::string(), h);
      return true;
    }
    // An error or a stream's end marks the port finished and answers false.
    h.finished = true;
    return false;
  }
  got.assign(buf, size_t(n));
  // Excess bytes of a part read wait in the buffer for the next read: len 100 with 300 received
  // answers 100 and keeps 200.
  if (part && int64_t(got.size()) > len) {
    h.buffer.append(got, size_t(len), std::string::npos);
    got.resize(size_t(len));
  }
  out = socket_answer(got, h);
  return true;
}

bool socket_write(const Value& port, PortHandle& h, const std::string& bytes) {
  if (h.socket < 0) return false;
  bool ok;
  if (h.kind == PortKind::Tcp) {
    ok = send_all(h.socket, bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size());
  } else {
    // A UDP port without a destination sends nothing.
    if (!h.has_remote || h.remote_sockaddr.empty()) return true;
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the datagram counts as sent only when
    // sent whole.
    ok = sendto(h.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(h.remote_sockaddr.data()),
                socklen_t(h.remote_sockaddr.size())) == ssize_t(bytes.size());
  }
  // The bytes are recorded as state's outBuffer whether or not the send succeeded.
  Value* st = ctx_lookup(port.obj, intern("state"));
  if (st && st->type == TypeId::Object) {
    Value state = *st;
    port_set_field(state, "outBuffer", make_binary(bytes.data(), bytes.size()));
  }
  return ok;
}

void socket_close(PortHandle& h) {
  // Resetting to -1 makes a second close do nothing; unread buffered bytes are dropped.
  if (h.socket >= 0) close(h.socket);
  h.socket = -1;
  h.buffer.clear();
}

bool socket_accept(const Value& port, PortHandle& h, Value& out) {
  out = make_none();
  Value* t = ctx_lookup(port.obj, intern("timeout"));
  if (t) {
    // The port's timeout field, in seconds, is reapplied before each accept: integer 3 gives 3000
    // ms, decimal 2.5 gives 2500. The 2000000 s cap keeps the ms value within int; out-of-range or
    // other types keep the earlier setting.
    if (t->type == TypeId::Integer && t->i >= 0 && t->i < 2000000) h.timeout_ms = int(t->i * 1000);
    else if (t->type == TypeId::Decimal && t->d >= 0 && t->d < 2e6) h.timeout_ms = int(t->d * 1000);
    else if (t->type == TypeId::Time && t->time.secs >= 0 && t->time.secs < 2000000)
      h.timeout_ms = int(t->time.secs * 1000 + int64_t(time_ns(*t) / 1000000));
  }
  // A zero timeout, like none set, falls back to 10 s.
  int ms = h.timeout_ms > 0 ? h.timeout_ms : kAcceptDefaultMs;
  if (!wait_fd(h.socket, false, ms)) return false;
  // The peer address is not taken here; fill_connected_fields reads it with getpeername. A failed
  // accept after readiness answers false with none.
  int fd = accept4(h.socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  Value conn = port_make(PortKind::Tcp);
  PortHandle& c = *port_handle(conn);
  // The connection inherits the listener's binary and lines modes but not its timeout.
  c.binary = h.binary;
  c.lines = h.lines;
  c.socket = fd;
  fill_connected_fields(conn, c);
  set_kernel_limits(fd);
  out = conn;
  return true;
}

bool dns_read(std::string_view url, Value& out) {
  std::string host(url.substr(6)), answer;   // after "dns://"
  if (!dns_lookup(host, answer)) return false;
  out = make_string(answer);
  return true;
}

namespace {

struct ModeInfo {
  const char* name;
  int level, option;
};
const ModeInfo kModes[] = {
    {"broadcast", SOL_SOCKET, SO_BROADCAST},
    {"no-delay", IPPROTO_TCP, TCP_NODELAY},
    {"keep-alive", SOL_SOCKET, SO_KEEPALIVE},
    {"reuse-addr", SOL_SOCKET, SO_REUSEADDR},
};
const ModeInfo* find_mode(std::string_view name) {
  for (const ModeInfo& m : kModes)
    if (same_ci(name, m.name)) return &m;
  return nullptr;
}

}  // namespace

std::string address_text(const sockaddr* sa) {
  char buf[64];
  if (sa && sa->sa_family == AF_INET) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  if (sa && sa->sa_family == AF_INET6) {
    const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
    unsigned g[8];
    // Each byte pair forms one 16-bit group, high byte first; at most 39 characters, so the
    // 64-byte buffer suffices.
    for (int k = 0; k < 8; k++) g[k] = unsigned(b[2 * k]) << 8 | b[2 * k + 1];
    snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    return buf;
  }
  return "0.0.0.0";
}

Value address_tuple(std::string_view text) {
  uint8_t b[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 4 && i <= text.size(); k++) {
    unsigned v = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The cap stops a long digit run from overflowing before the value is stored as a byte.
      v = std::min(v * 10 + unsigned(text[i] - '0'), 100000u);
      digits = true;
      i++;
    }
    if (!digits) break;   // a host name: the rest stays 0
    b[k] = uint8_t(v);
    if (i >= text.size() || text[i] != '.') break;
    i++;
  }
  return make_tuple4(b[0], b[1], b[2], b[3]);
}

bool dns_lookup(const std::string& host, std::string& out) {
  if (host.empty()) {
    char name[512];
    if (gethostname(name, sizeof name) != 0) return false;
    // gethostname need not terminate a name it truncated, so the last byte is forced to NUL.
    name[511] = '\0';
    out = name;
    return true;
  }
  AddrList list;
  // IPv4 is tried first and any family only if that fails, so a host with both answers its IPv4
  // address.
  if (!resolve(host, 0, AF_INET, SOCK_STREAM, false, list) && !resolve(host, 0, AF_UNSPEC, SOCK_STREAM, false, list))
    return false;
  char text[NI_MAXHOST];
  // NI_NUMERICHOST gives the address as digits, not a reverse-looked-up name; only the first
  // result is used.
  if (getnameinfo(list.head->ai_addr, list.head->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return false;
  out = text;
  return true;
}

int plain_connect(const std::string& host, int port) {
  if (host.empty() || port < 1 || port > 65535) return -1;
  AddrList list;
  if (!resolve(host, port, AF_UNSPEC, SOCK_STREAM, false, list)) return -1;
  // Unlike the tcp port client, every family is tried in resolver order, each bounded by
  // try_connect's 10 s wait.
  for (addrinfo* ai = list.head; ai; ai = ai->ai_next) {
    int fd = try_connect(ai);
    if (fd < 0) continue;
    set_kernel_limits(fd);
    return fd;
  }
  return -1;
}

int64_t send_all(int fd, const char* data, int64_t n) {
  int64_t sent = 0;
  while (sent < n) {
    // Each send starts after the bytes already sent, so a partial send only advances the offset.
    ssize_t k = send(fd, data + sent, size_t(n - sent), MSG_NOSIGNAL);
    if (k > 0) {
      sent += k;
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    // A would-block result, which includes expiry of the 12 s kernel send limit, waits up to 5 s
    // for writability and retries; a timeout, another error or a 0 return stops, and callers
    // compare the count with n.
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) &&
        wait_fd(fd, true, kSendStallMs))
      continue;
    break;
  }
  return sent;
}

bool socket_mode_known(std::string_view name) { return find_mode(name) != nullptr; }

bool socket_mode_get(const PortHandle& h, std::string_view name) {
  const ModeInfo* m = find_mode(name);
  // An unknown name or a closed socket reads as off.
  if (!m || h.socket < 0) return false;
  int v = 0;
  socklen_t l = sizeof v;
  // Any nonzero option value counts as on.
  return getsockopt(h.socket, m->level, m->option, &v, &l) == 0 && v != 0;
}

void socket_mode_set(PortHandle& h, std::string_view name, bool on) {
  const ModeInfo* m = find_mode(name);
  if (!m || h.socket < 0) return;
  int v = on ? 1 : 0;
  // The setsockopt result is not checked; an option the socket rejects stays as it was, silently.
  setsockopt(h.socket, m->level, m->option, &v, sizeof v);
  // With a debug environment variable set, each broadcast change is traced to stderr.
  if (m->option == SO_BROADCAST && m->level == SOL_SOCKET && getenv("N2_PORT_DEBUG"))
    fprintf(stderr, "[port] broadcast=%d\n", v);
}

}  // namespace nv
