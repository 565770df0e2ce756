// Script-relative path resolution and whole-file reading.
#include "natives/filepath.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include "core/context.h"
#include "core/series.h"
#include "core/symbols.h"

namespace nv {

// Walks system, then script, then path from the root context, checking each link's type; any
// missing link or wrong type falls back to "./".
static std::string script_base() {
  Value* sys = ctx_lookup(g_root, S_system);
  if (sys && sys->type == TypeId::Object) {
    Value* script = ctx_lookup(sys->obj, S_script);
    if (script && script->type == TypeId::Object) {
      Value* path = ctx_lookup(script->obj, S_path);
      if (path && path->type == TypeId::File) return std::string(text_of(*path));
    }
  }
  return "./";
}

std::string resolve_script_path(const Value& v) {
  std::string base = script_base();
  if (v.type != TypeId::File && v.type != TypeId::String) return base;
  std::string t(text_of(v));
  if (t.empty() || t == "." || t == "./") return base;
  if (t[0] == '/') return t;
  // The base is a plain prefix with no separator added: base "/home/s/" and "data.txt" give
  // "/home/s/data.txt".
  return base + t;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_whole_file(const std::string& path, std::string& data) {
  // An embedded NUL would cut the name that c_str() hands to open, so such paths are refused.
  if (path.find('\0') != std::string::npos) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) { close(fd); return false; }
  data.clear();
  char buf[65536];
  // Reads until read returns 0 instead of trusting st_size, so pipes and /proc files still yield
  // their content.
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

}  // namespace nv

namespace nv {

bool write_file_atomically(const std::string& path, const std::string& data) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st;
  bool existing = stat(path.c_str(), &st) == 0;
  if (existing && !S_ISREG(st.st_mode)) existing = false;
  // Only an existing regular file is written through a temporary named path plus ".nuvik-tmp-"
  // plus the pid; new paths and non-regular targets are written in place.
  std::string tmp = existing ? path + ".nuvik-tmp-" + std::to_string(getpid()) : path;
  // The temporary takes the existing file's permission bits so the renamed file keeps them.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, existing ? (st.st_mode & 07777) : 0666);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += size_t(n);
  }
  // A failing close counts as a failed write.
  if (close(fd) != 0) ok = false;
  if (existing) {
    // The target is replaced only after every byte is written; otherwise the temporary is removed
    // and the target is left untouched.
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
  }
  return ok;
}

}  // namespace nv
