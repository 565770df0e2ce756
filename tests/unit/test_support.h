// Helpers the unit tests share: local sockets, shell commands, files, the
// interpreter binary and the start scripts of the test servers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace nv_test {

// The directory of the test servers' start script, tests/peers/peer.py
// (NUVIK_PEERS overrides).
inline std::string peers_dir() {
  const char* e = getenv("NUVIK_PEERS");
  return e && *e ? e : NUVIK_PEERS_DIR;
}

// The shell command that starts (`start PORT DIR`) or stops (`stop DIR`) the
// test server NAME; its own output is dropped.
inline std::string peer_command(const std::string& name, const std::string& args) {
  return "python3 '" + peers_dir() + "/peer.py' " + name + " " + args + " >/dev/null 2>&1";
}

// A test whose server could not be started fails under CI (CI set), and is
// skipped with the reason elsewhere.
#define NV_NEED_PEER(up, what)                                                        \
  do {                                                                                \
    if (!(up)) {                                                                      \
      if (getenv("CI")) FAIL() << what << " could not be started (required under CI)"; \
      GTEST_SKIP() << what << " could not be started";                                \
    }                                                                                 \
  } while (0)

// A port on 127.0.0.1 that nothing listens on right now.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1; its port in *port. -1 on failure.
inline int listen_local(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return fd;
}

// Runs a shell command and answers its standard output.
inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// The nuvik binary beside the tests directory, or empty.
inline std::string interpreter_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string exe(self);
  exe = exe.substr(0, exe.rfind('/')) + "/../nuvik";
  return access(exe.c_str(), X_OK) == 0 ? exe : "";
}

}  // namespace nv_test
