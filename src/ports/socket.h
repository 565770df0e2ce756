// Sockets: the tcp and udp port kinds over POSIX sockets, their modes, the
// text and tuple forms of addresses, "dns://" lookups and the plain connect
// the protocol clients use.
#pragma once
#include <string>
#include <string_view>
#include "core/value.h"
#include "ports/port.h"

struct sockaddr;

namespace nv {

// The tcp and udp kinds of the port layer: open of a tcp or udp spec (true
// with a native port in out), reads, writes, close, and first on a listening
// port (accept).
bool socket_open(const PortSpec& ps, const OpenFlags& flags, Value& out);
bool socket_read(const Value& port, PortHandle& h, bool part, int64_t len, Value& out);
bool socket_write(const Value& port, PortHandle& h, const std::string& bytes);
void socket_close(PortHandle& h);
bool socket_accept(const Value& port, PortHandle& h, Value& out);
// read on "dns://host": the address of the host (or the name of an address)
// as a string; false when the lookup fails.
bool dns_read(std::string_view url, Value& out);

// "%u.%u.%u.%u" for IPv4, eight "%x" groups joined by ":" for IPv6 (no zero
// compression), "0.0.0.0" for any other family or a null address.
std::string address_text(const sockaddr* sa);
// Up to four decimal numbers separated by "." as a 4-byte tuple; missing or
// non-numeric parts are 0 (a host name gives 0.0.0.0).
Value address_tuple(std::string_view text);

// Name lookup: the local host name for an empty host, else the numeric text
// of the first address found (IPv4 first, then any family). False on failure.
bool dns_lookup(const std::string& host, std::string& out);

// A blocking stream connection to host:port (any family) with 12-second
// receive and send limits; -1 for an empty host, a port outside 1..65535, or
// when no address connects.
int plain_connect(const std::string& host, int port);

// Sends every byte, waiting up to 5 s whenever the socket would block. Never
// raises SIGPIPE. Answers the count sent.
int64_t send_all(int fd, const char* data, int64_t n);

// The socket modes of get-modes and set-modes (broadcast, no-delay,
// keep-alive, reuse-addr), by name without regard to case. mode_get is false
// for an unknown name; its state is false when the option cannot be read.
bool socket_mode_known(std::string_view name);
bool socket_mode_get(const PortHandle& h, std::string_view name);
void socket_mode_set(PortHandle& h, std::string_view name, bool on);

}  // namespace nv
