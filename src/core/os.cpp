// POSIX implementation of the operating-system interface of files, ports and processes.
#include "core/os.h"
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nv::os {

bool valid_path(const std::string& path) {
  return !path.empty() && path.size() < PATH_MAX && path.find('\0') == std::string::npos;
}

bool status(const std::string& path, FileStatus& st) {
  if (!valid_path(path)) return false;
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return false;
  st.is_dir = S_ISDIR(s.st_mode);
  st.is_regular = S_ISREG(s.st_mode);
  st.size = int64_t(s.st_size);
  st.mode = uint32_t(s.st_mode);
  return true;
}

namespace {

int open_retry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Writes the whole file through `fd` and closes it; false when any step failed.
bool write_and_close(int fd, const std::string& data, bool sync) {
  bool ok = write_all(fd, data.data(), data.size());
  if (ok && sync && fdatasync(fd) != 0 && errno != EINVAL) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool read_file(const std::string& path, std::string& data, int64_t limit, bool* too_large) {
  data.clear();
  if (too_large) *too_large = false;
  bool to_end = limit < 0 || limit > kMaxReadBytes;
  if (to_end) limit = kMaxReadBytes + 1;
  if (!valid_path(path)) return false;
  int fd = open_retry(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // A regular file's size is known: one too large is refused before reading.
  if (S_ISREG(st.st_mode) && to_end && st.st_size > kMaxReadBytes) {
    ::close(fd);
    if (too_large) *too_large = true;
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(size_t(std::min<int64_t>(st.st_size, limit)));
  char buf[65536];
  bool ok = true;
  while (int64_t(data.size()) < limit) {
    size_t want = size_t(std::min<int64_t>(int64_t(sizeof buf), limit - int64_t(data.size())));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  if (ok && to_end && int64_t(data.size()) > kMaxReadBytes) {
    ok = false;
    if (too_large) *too_large = true;
  }
  if (!ok) {
    data.clear();
    data.shrink_to_fit();
  }
  return ok;
}

namespace {

// Appends to the end of a file (made when missing). A failed append leaves the
// file as it was: an existing file is cut back to its old length, a file the
// append created is removed again.
bool append_file(const std::string& path, const std::string& data) {
  bool created = false;
  int fd = open_retry(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0 && errno == ENOENT) {
    fd = open_retry(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open_retry(path.c_str(), O_WRONLY | O_APPEND);
  }
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (write_all(fd, data.data(), data.size())) return ::close(fd) == 0;
  if (created) unlink(path.c_str());
  else if (regular) while (ftruncate(fd, st.st_size) != 0 && errno == EINTR) {}
  ::close(fd);
  return false;
}

// Writes a file where it stands: truncated, or made new. A new file that could
// not be written whole is removed again.
bool write_in_place(const std::string& path, const std::string& data) {
  bool created = false;
  int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) created = true;
  else if (errno == EEXIST) fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  if (write_and_close(fd, data, false)) return true;
  if (created) unlink(path.c_str());
  return false;
}

}  // namespace

int replace_temp(const std::string& path, std::string& temp_name) {
  temp_name.clear();
  if (!valid_path(path)) return -1;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return -1;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return -1;
  // The file this process's own output goes to (/dev/stdout, or a shell's
  // redirection) is written where it is, so later output still reaches it.
  for (int fd = 1; fd <= 2; fd++) {
    struct stat out;
    if (fstat(fd, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) return -1;
  }
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return -1;
  std::string tmpl = std::string(real) + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;   // the directory takes no new entries
  // The owner first (which may clear set-id bits), then the mode. A file
  // whose owner or group this user cannot give is not replaced.
  if ((st.st_uid != geteuid() || st.st_gid != getegid()) && fchown(fd, st.st_uid, st.st_gid) != 0) {
    ::close(fd);
    unlink(name.data());
    return -1;
  }
  fchmod(fd, st.st_mode & 07777);
  temp_name.assign(name.data());
  return fd;
}

bool replace_commit(int fd, const std::string& temp_name, bool ok) {
  if (ok && fdatasync(fd) != 0 && errno != EINVAL) ok = false;
  if (::close(fd) != 0) ok = false;
  // The temporary's name is the real target's name and a 7-character tail.
  std::string target = temp_name.substr(0, temp_name.size() - 7);
  if (ok && ::rename(temp_name.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(temp_name.c_str());
  return ok;
}

// A regular file this user may write, with no other name (hard link), is
// replaced through a temporary file in its directory that gets its owner,
// group and mode and is renamed over it only once every byte is written: a
// failed write (a full disk, a size limit) leaves the old content in place.
// A link is followed, so the file it points at is the one replaced. Any other
// target (a file with other names, a device, a pipe, a file whose directory
// takes no new entries) is written in place.
bool write_file(const std::string& path, const std::string& data, bool append) {
  if (!valid_path(path)) return false;
  if (append) return append_file(path, data);
  std::string temp;
  int fd = replace_temp(path, temp);
  if (fd < 0) return write_in_place(path, data);
  return replace_commit(fd, temp, write_all(fd, data.data(), data.size()));
}

bool list_dir(const std::string& path, std::vector<std::pair<std::string, bool>>& entries) {
  entries.clear();
  if (!valid_path(path)) return false;
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  std::string base = path;
  if (base.back() != '/') base += '/';
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    FileStatus st;
    bool dir = status(base + e->d_name, st) && st.is_dir;
    entries.emplace_back(e->d_name, dir);
  }
  closedir(d);
  std::sort(entries.begin(), entries.end());
  return true;
}

bool make_dir(const std::string& path) { return valid_path(path) && mkdir(path.c_str(), 0777) == 0; }

bool remove_path(const std::string& path) { return valid_path(path) && ::remove(path.c_str()) == 0; }

// renameat2(RENAME_NOREPLACE) where the file system supports it; otherwise a
// hard link (which never replaces) and the removal of the old name.
bool rename_noreplace(const std::string& from, const std::string& to) {
  if (!valid_path(from) || !valid_path(to)) return false;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  return unlink(from.c_str()) == 0;
}

bool current_dir(std::string& out) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return false;
  out = buf;
  return true;
}

std::string absolute_path(const std::string& path) {
  if (valid_path(path)) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) return real;
  }
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd;
  if (!current_dir(cwd)) return path;
  return cwd + "/" + path;
}

bool get_env(const std::string& name, std::string& value) {
  if (name.find('\0') != std::string::npos) return false;
  const char* v = getenv(name.c_str());
  if (!v) return false;
  value = v;
  return true;
}

bool set_env(const std::string& name, const std::string& value) {
  if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos ||
      value.find('\0') != std::string::npos)
    return false;
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string self_exe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, size_t(n));
}

// Double fork: the intermediate child exits at once and is reaped here, so the
// program runs as a child of init and never lingers as a zombie of ours. A
// close-on-exec pipe tells whether execv succeeded: it reaches end of file on
// success and carries errno when the program could not be run.
bool spawn_detached(const std::vector<std::string>& argv, bool search_path) {
  if (argv.empty()) return false;
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return false;
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  int keep[3];
  for (int k = 0; k < 3; k++) keep[k] = isatty(k);
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) return false;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    ::close(pfd[0]);
    ::close(pfd[1]);
    return false;
  }
  if (pid == 0) {
    ::close(pfd[0]);
    pid_t inner = fork();
    if (inner != 0) _exit(inner < 0 ? 1 : 0);
    setsid();
    int null_fd = ::open("/dev/null", O_RDWR);
    for (int k = 0; k < 3; k++)
      if (!keep[k] && null_fd >= 0) dup2(null_fd, k);
    if (null_fd > 2) ::close(null_fd);
    if (search_path) execvp(cargv[0], cargv.data());
    else execv(cargv[0], cargv.data());
    int err = errno;
    ssize_t ignored = ::write(pfd[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  ::close(pfd[1]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  int err = 0;
  ssize_t n;
  do n = ::read(pfd[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(pfd[0]);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 && n == 0;
}

int64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int poll_readable(const std::vector<int>& fds, int ms, std::vector<bool>& ready) {
  std::vector<pollfd> p(fds.size());
  for (size_t k = 0; k < fds.size(); k++) p[k] = {fds[k], POLLIN, 0};
  int n = poll(p.data(), nfds_t(p.size()), ms < 0 ? 0 : ms);
  ready.assign(fds.size(), false);
  if (n < 0) return -1;
  for (size_t k = 0; k < fds.size(); k++) ready[k] = (p[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return n;
}

bool sleep_ms(int ms) {
  if (ms <= 0) return true;
  return poll(nullptr, 0, ms) >= 0;
}

// ---- File -----------------------------------------------------------------------

bool File::open(const std::string& path, Mode mode) {
  close();
  if (!valid_path(path)) return false;
  int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::ReadWrite ? O_RDWR : (O_RDWR | O_CREAT | O_TRUNC);
  fd_ = open_retry(path.c_str(), flags, 0666);
  if (fd_ < 0) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

int64_t File::read_at(int64_t pos, int64_t n, std::string& out) {
  if (fd_ < 0 || pos < 0 || n < 0) return -1;
  n = std::min(n, kMaxReadBytes + 1);
  int64_t got = 0;
  char buf[65536];
  while (got < n) {
    size_t want = size_t(std::min<int64_t>(int64_t(sizeof buf), n - got));
    ssize_t r = pread(fd_, buf, want, off_t(pos + got));
    // Pipes and FIFOs have no positions: they are read as a stream.
    if (r < 0 && errno == ESPIPE) r = ::read(fd_, buf, want);
    if (r < 0) {
      if (errno == EINTR) continue;
      return got > 0 ? got : -1;
    }
    if (r == 0) break;
    out.append(buf, size_t(r));
    got += r;
  }
  return got;
}

bool File::write_at(int64_t pos, const char* data, int64_t n) {
  if (fd_ < 0 || pos < 0) return false;
  int64_t done = 0;
  while (done < n) {
    ssize_t w = pwrite(fd_, data + done, size_t(n - done), off_t(pos + done));
    if (w < 0 && errno == ESPIPE) w = ::write(fd_, data + done, size_t(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += w;
  }
  return true;
}

bool File::write_at_or_restore(int64_t pos, const char* data, int64_t n) {
  int64_t old_size = size();
  std::string old;
  if (old_size > pos) read_at(pos, std::min(n, old_size - pos), old);
  if (write_at(pos, data, n)) return true;
  if (old_size >= 0) {
    while (ftruncate(fd_, off_t(old_size)) != 0 && errno == EINTR) {}
    write_at(pos, old.data(), int64_t(old.size()));
  }
  return false;
}

int64_t File::size() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool File::flush() { return fd_ >= 0; }   // pwrite goes straight to the system

bool File::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0;
}

}  // namespace nv::os
