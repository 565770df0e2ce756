// The operating-system calls of files, ports and processes, behind one small
// interface (POSIX underneath). Nothing here knows about values: paths and
// data are plain byte strings, failures are answered as false / -1, never
// raised, so each native decides how a failure shows.
//
// Paths are never cut: one holding a zero byte or longer than the system
// allows simply fails to open (valid_path()).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nv::os {

// A path the system can be handed as it is: not empty, no zero byte, within PATH_MAX.
bool valid_path(const std::string& path);

struct FileStatus {
  bool is_dir = false;
  bool is_regular = false;
  int64_t size = 0;
  uint32_t mode = 0;
};
// The file status query (follows links). False when it fails.
bool status(const std::string& path, FileStatus& st);

// The most bytes one read takes in (the largest series an edit may make).
// Devices such as /dev/zero never end, so every read to "the end" stops here
// and is refused as too large.
constexpr int64_t kMaxReadBytes = INT32_MAX;

// Reads from the start up to `limit` bytes (limit < 0: to the real end, which
// for pipes and /proc files is where reading stops, not a seek position).
// False when the file cannot be opened or read, or is a directory, or holds
// more than kMaxReadBytes (then *too_large is set when given).
bool read_file(const std::string& path, std::string& data, int64_t limit = -1, bool* too_large = nullptr);
// Replaces or creates the file; with `append` adds to its end instead. False
// on any failure, which leaves no partial data: a replaced file keeps its old
// content, a failed append is cut back to the old length, a new file that
// could not be written is removed.
bool write_file(const std::string& path, const std::string& data, bool append);
// The safe replacement write_file uses, in two steps for ports: replace_temp
// answers a descriptor open on a temporary file beside the real target of
// `path`, with its owner, group and mode, when the target is a regular file
// this user may write that has no other name (hard link); -1 otherwise (the
// caller then writes in place). replace_commit closes the descriptor and,
// when `ok`, renames the temporary over the target; else (or when that fails)
// removes the temporary. Answers whether the target now holds the new bytes.
int replace_temp(const std::string& path, std::string& temp_name);
bool replace_commit(int fd, const std::string& temp_name, bool ok);

// The entries of a directory without "." and "..", each with a flag telling
// whether it is itself a directory; sorted by name. False when unreadable.
bool list_dir(const std::string& path, std::vector<std::pair<std::string, bool>>& entries);
bool make_dir(const std::string& path);
// Removes a file, or an empty directory.
bool remove_path(const std::string& path);
// Renames, never replacing an existing entry at `to`.
bool rename_noreplace(const std::string& from, const std::string& to);

bool current_dir(std::string& out);
// The absolute form of a path: its real path when it exists, else the current
// directory joined with a relative path.
std::string absolute_path(const std::string& path);

bool get_env(const std::string& name, std::string& value);
bool set_env(const std::string& name, const std::string& value);

// The running executable (from /proc/self/exe), empty when unknown.
std::string self_exe();
// Starts a detached program with exactly this argument vector (argv[0] is the
// program; with `search_path` it is looked up in PATH as execvp does, never
// through a shell). Standard streams are kept only where they are terminals,
// else /dev/null. The child is not waited for and leaves no zombie. False
// when the process could not be created or the program could not be run.
bool spawn_detached(const std::vector<std::string>& argv, bool search_path);

// Monotonic microseconds.
int64_t now_us();
// Waits up to `ms` (clamped to 0..200 per call by the caller's slicing) for any
// of the descriptors to become readable; ready[k] tells which. Answers the
// count ready, 0 on timeout, -1 when a signal cut the wait short.
int poll_readable(const std::vector<int>& fds, int ms, std::vector<bool>& ready);
// Sleeps up to ms; false when a signal cut it short.
bool sleep_ms(int ms);

// An open file with 64-bit positions. Reads and writes are positioned (pread /
// pwrite), so no shared offset can drift between them.
class File {
 public:
  enum class Mode { Read, ReadWrite, CreateReadWrite };
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  bool open(const std::string& path, Mode mode);
  bool is_open() const { return fd_ >= 0; }
  // Reads up to n bytes at pos into `out` (appended); answers the count or -1.
  // n is clamped to kMaxReadBytes + 1, so a count above kMaxReadBytes means
  // the data goes on past what one read may take.
  int64_t read_at(int64_t pos, int64_t n, std::string& out);
  // Writes all n bytes at pos; false on any failure.
  bool write_at(int64_t pos, const char* data, int64_t n);
  int64_t size();   // -1 when unknown
  bool flush();
  bool close();     // false when closing reported an error
  // Writes all n bytes at pos; when that fails, puts back the bytes it
  // overwrote and the old length, so the file is as it was.
  bool write_at_or_restore(int64_t pos, const char* data, int64_t n);
  void swap(File& other) { std::swap(fd_, other.fd_); }
  // Takes a descriptor (closing any held) / gives it up without closing it.
  void adopt(int fd) { close(); fd_ = fd; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_ = -1;
};

}  // namespace nv::os
