// Ports: the port object and its hidden handle, opening from specs, and the
// generic port operations other natives reach (read, write, the series forms).
//
// A port is an object! holding the 45 standard fields, then three hidden ones:
// `__port` (true), `__kind` (tcp, udp, file or console) and `__sys`, an integer
// naming its PortHandle in a process-wide table. Copies of the object value
// reach the same handle. `close` releases its file or socket and marks it
// finished, after which reads answer none and writes do nothing. A handle is
// freed by the collection that finds no port object naming it reachable any
// more; a file or socket still open then is closed as `close` would.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "core/context.h"
#include "core/value.h"
#include "core/os.h"
#include "core/port_object.h"

namespace nv {

enum class PortKind : int { None = 0, Tcp = 1, Udp = 2, File = 3, Console = 4 };

struct PortHandle {
  PortKind kind = PortKind::None;
  bool listening = false;   // a TCP port that listens
  bool connected = false;   // a TCP port with a live connection
  bool finished = false;    // closed, or a socket read saw the end of the stream
  bool binary = false;      // answers are binary!
  bool lines = false;       // answers are blocks of lines; writes end with a line break
  bool direct = false;      // file reads go to the file
  bool seek = false;        // positioned file access
  bool buffered = false;    // the file's content was read into `buffer` at open
  int socket = -1;
  std::string local_address, remote_address;
  int64_t position = 0;     // 64-bit file position
  int64_t size = 0;         // file size, or the highest position written
  int timeout_ms = 3000;
  std::string buffer;       // file content read at open, or socket bytes beyond a requested length
  os::File file;
  std::string resolved;     // file ports: the resolved name the port was opened on
  bool has_remote = false;  // a UDP port with a stored destination
  std::string remote_sockaddr;   // its socket address bytes
  // A file port that replaces an existing file (/new) writes into this
  // temporary file beside it, renamed over the file when the port is closed
  // (or collected, or the process ends) unless a write failed.
  std::string replace_temp;
  bool write_failed = false;
  bool counted = false;     // counted among the handles open (not yet closed)
};

// What open extracts from a URL, block or object before choosing a kind.
struct PortSpec {
  std::string scheme, host, user, pass, path, target;
  int64_t port_id = 0;
  bool host_given = false, port_given = false;
};

struct OpenFlags {
  bool binary = false, direct = false, seek = false, fresh = false, read = false, write = false, lines = false;
};

// The handle of a native port (a port object of one of the four kinds), else null.
PortHandle* port_handle(const Value& v);
// The `flags` and `func` numbers of a native port's `state` object, by kind.
// flags: a TCP connection; a listening TCP port, a UDP port or the console;
// a closed port; a file port: the base plus read and write (both when
// opened for neither), new, and seek (also set by /direct).
constexpr int64_t kStateFlagsConnection = 0x80203;   // 524803
constexpr int64_t kStateFlagsEndpoint = 0x480203;    // 4719107
constexpr int64_t kStateFlagsClosed = 0x400;
constexpr int64_t kStateFileBase = 0x200, kStateFileRead = 1, kStateFileWrite = 2, kStateFileNew = 8,
                  kStateFileSeek = 0x80000;
// func: the console and files; a TCP connection; a UDP port; a listening TCP port.
constexpr int64_t kStateFuncLocal = 1, kStateFuncConnection = 3, kStateFuncUdp = 4, kStateFuncListening = 6;

// A new native port object of that kind with a fresh `state`; the handle is
// zeroed but for its kind.
Value port_make(PortKind kind);
// Sets a field of a port (or any) object, adding it when missing.
void port_set_field(const Value& port, const char* name, const Value& v);

// Reads the spec of a URL, block (evaluated pairwise) or object. False for
// any other value.
bool parse_port_spec(const Value& spec, PortSpec& ps);
// The file! or url! a parsed spec names, or false when it names a port kind
// that is not a plain target (tcp, udp, console) or nothing at all.
bool spec_to_target(const PortSpec& ps, Value& out);
// open: a native port from a file name, URL, block, object or port; false
// when the spec yields no native port. Raises "cannot-open" for files.
bool open_native_port(const Value& spec, const OpenFlags& flags, Value& out);
// The same from a spec already parsed (kept from `read` and `write` on specs).
bool open_port_from_spec(const PortSpec& ps, const OpenFlags& flags, bool from_url, const std::string& url_text,
                         Value& out);

// Port read: the port's next answer (none for finished ports and objects that
// are not native ports). part_len < 0 when no /part was given.
Value port_read(const Value& port, bool part, int64_t part_len);
// Port write: false when the value could not be written (not a native port,
// or the file or socket failed). A closed port takes nothing and answers true.
bool port_write(const Value& port, const Value& value);
// close: releases the file or socket and marks the port finished.
void port_close(const Value& port);
// length? of a port.
int64_t port_length(const Value& port);

// The port forms of the series natives. `action` is "first", "copy",
// "insert" or "length?", `args` the native's slots in the order of its spec
// (insert: series value ...); copy's /part length comes as `part`. Answers false, leaving `out` alone, when args[0] is not
// a port object (the series native then goes on as usual). Otherwise:
//   copy     the port read (with /part's integer length when given);
//   insert   the port write: the port, or none when the write failed; a port
//            of another layer goes to its scheme's insert (sound) or to the
//            mail port;
//   length?  port_length;
//   first    accepts on a listening TCP port; any other port raises
//            "invalid-action" with the word first.
// `part`: the /part length copy was given, or null.
bool port_series_action(const char* action, Value* args, int nargs, Value& out, const Value* part = nullptr);

// The bytes a value gives to a port: a char its byte; strings, files, URLs,
// emails, issues, tags and binaries their bytes from the index; anything
// else its molded text.
std::string port_bytes_of(const Value& v);

// A read's answer from its bytes: with `lines` a block of the lines (CR LF
// or LF ends a line), else a binary when `binary`, else a string.
Value bytes_answer(const std::string& bytes, bool lines, bool binary);

// Console I/O (console.cpp): one line of standard input with its line feed
// (at most max bytes), false at the end of input; writes flush at once.
bool console_read_line(std::string& line, size_t max);
bool console_write(const std::string& bytes);

// ===== URL schemes ================================================================
// One table answers which code serves a URL: the entry of the scheme named
// before "://" (compared without regard to case). ports_init() fills it at
// start-up; a layer that adds a scheme registers one entry. A duty left null
// is one the scheme does not have, and the native answers as for a failure
// (read: none, write: none, dir?: false, load: none).
struct UrlScheme {
  const char* name;   // "ftp", "http" ...
  // read of a url!: true with the answer in out.
  bool (*read)(std::string_view url, bool binary, bool lines, Value& out) = nullptr;
  // write of bytes to a url! (append or store): true on success.
  bool (*write)(std::string_view url, const std::string& bytes, bool append) = nullptr;
  // dir? of a url!.
  bool (*dir)(std::string_view url) = nullptr;
  // load of a url!: the resource's bytes (which load tries as an image, then
  // as script text).
  bool (*fetch)(const std::string& url, std::string& bytes) = nullptr;
  // open of a url!: true with the port object of the scheme's own layer.
  bool (*open)(const Value& url, Value& out) = nullptr;
  // insert into and close of such a port object (one that is not a native
  // port), found by the word in its `scheme` field.
  bool (*insert)(const Value& port, const Value& value, Value& out) = nullptr;
  void (*close)(const Value& port) = nullptr;
};
// Adds a scheme (a later entry of the same name replaces the earlier one).
void scheme_register(const UrlScheme& scheme);
// The entry serving `url`, or null.
const UrlScheme* url_scheme(std::string_view url);
// The entry named by a port object's `scheme` word, or null.
const UrlScheme* port_scheme(const Value& port);
// The table at start-up: dns, http, https, ftp, pop, imap, sound.
void ports_init();

// ===== window-system duties of wait ==============================================
// Start-up installs the window layer's event-loop calls here explicitly
// (set_wait_duties, from boot, so that neither layer includes the other);
// until then every entry is null and wait behaves as with no window open.
struct WaitDuties {
  void (*pump_pending)() = nullptr;        // dispatch every pending window message once
  bool (*any_window_open)() = nullptr;
  bool (*popup_wait)() = nullptr;          // modal wait for an open pop-up; true when it waited
  void (*run_until_closed)() = nullptr;    // the event loop until no top-level window is left
};
extern WaitDuties g_wait_duties;
void set_wait_duties(const WaitDuties& duties);

}  // namespace nv
