// The operating-system layer of files and ports, the script form of paths,
// URL specs and the spec-to-target conversion.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include "core/series.h"
#include "core/symbols.h"
#include "core/filepath.h"
#include "core/os.h"
#include "ports/port.h"

using namespace nv;

namespace {

// A fresh directory under the temporary directory, removed with its files.
class TempDir : public ::testing::Test {
 protected:
  // A fresh path from mkdtemp for each test.
  std::string dir;
  void SetUp() override {
    symbols_init();
    const char* t = getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty.
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/nuvik-os-XXXXXX";
    // mkdtemp rewrites its template in place, so it is given a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
  }
  void TearDown() override {
    std::vector<std::pair<std::string, bool>> entries;
    // Each listed entry is removed, then the directory itself.
    if (os::list_dir(dir, entries))
      for (const auto& [name, is_dir] : entries) os::remove_path(dir + "/" + name);
    os::remove_path(dir);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
};

using OsFiles = TempDir;

TEST_F(OsFiles, ReplacingKeepsPermissionsAndLeavesNoTemporary) {
  std::string f = at("kept.txt");
  ASSERT_TRUE(os::write_file(f, "old", false));
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ASSERT_TRUE(os::write_file(f, "new content", false));
  std::string data;
  ASSERT_TRUE(os::read_file(f, data));
  EXPECT_EQ(data, "new content");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The mode bits from before the rewrite survive it: 0640 stays 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::pair<std::string, bool>> entries;
  ASSERT_TRUE(os::list_dir(dir, entries));
  // Only the target file is left in the directory, so nothing else written during the replace
  // remains.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "kept.txt");
}

TEST_F(OsFiles, ReplacingThroughALinkReplacesTheFileItNames) {
  std::string real = at("real.txt"), link = at("link.txt");
  ASSERT_TRUE(os::write_file(real, "a", false));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(os::write_file(link, "b", false));
  std::string data;
  ASSERT_TRUE(os::read_file(real, data));
  EXPECT_EQ(data, "b");
  struct stat st;
  // lstat looks at the link itself: it is still a symbolic link, and only the file it names got
  // the new content.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OsFiles, AppendAddsToTheEnd) {
  std::string f = at("log.txt");
  ASSERT_TRUE(os::write_file(f, "a", true));
  ASSERT_TRUE(os::write_file(f, "b", true));
  std::string data;
  ASSERT_TRUE(os::read_file(f, data));
  EXPECT_EQ(data, "ab");
}

TEST_F(OsFiles, RenameNeverReplaces) {
  std::string a = at("a"), b = at("b");
  ASSERT_TRUE(os::write_file(a, "A", false));
  ASSERT_TRUE(os::write_file(b, "B", false));
  EXPECT_FALSE(os::rename_noreplace(a, b));
  std::string data;
  ASSERT_TRUE(os::read_file(b, data));
  EXPECT_EQ(data, "B");
  // With no file at the destination the rename goes ahead, and the source name is gone afterwards.
  EXPECT_TRUE(os::rename_noreplace(a, at("c")));
  os::FileStatus st;
  EXPECT_FALSE(os::status(a, st));
}

TEST_F(OsFiles, PositionedFileAccess) {
  os::File file;
  ASSERT_TRUE(file.open(at("pos.bin"), os::File::Mode::CreateReadWrite));
  ASSERT_TRUE(file.write_at(0, "0123456789", 10));
  // Bytes 10 and 11 were never written and read back as zero.
  ASSERT_TRUE(file.write_at(12, "xy", 2));   // leaves a hole of zero bytes
  EXPECT_EQ(file.size(), 14);
  std::string out;
  // From offset 8 only six bytes remain (8 to 13), so asking for 100 returns 6.
  EXPECT_EQ(file.read_at(8, 100, out), 6);
  EXPECT_EQ(out, std::string("89\0\0xy", 6));
  out.clear();
  // At or past the end the read returns 0; a negative offset returns -1.
  EXPECT_EQ(file.read_at(100, 5, out), 0);
  EXPECT_EQ(file.read_at(-1, 5, out), -1);
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.open(at("missing"), os::File::Mode::Read));
  EXPECT_FALSE(file.open(dir, os::File::Mode::Read));   // a directory is no file
}

TEST(OsPaths, NamesTheSystemCannotTakeFailWithoutTouchingAnything) {
  std::string with_zero("/tmp/a\0b", 8);
  std::string too_long = "/tmp/" + std::string(5000, 'x');
  // An embedded NUL, a 5000-character name and an empty name are each refused by every call.
  for (const std::string& bad : {with_zero, too_long, std::string()}) {
    std::string data;
    os::FileStatus st;
    EXPECT_FALSE(os::valid_path(bad));
    EXPECT_FALSE(os::status(bad, st));
    EXPECT_FALSE(os::read_file(bad, data));
    EXPECT_FALSE(os::write_file(bad, "x", false));
    EXPECT_FALSE(os::make_dir(bad));
  }
  // A name containing '=' and a value with an embedded NUL are both refused.
  EXPECT_FALSE(os::set_env("A=B", "x"));
  EXPECT_FALSE(os::set_env("NUVIK_OK", std::string("a\0b", 3)));
}

TEST(OsPaths, ReadsToTheRealEndOfFilesWhoseSizeIsNotKnown) {
  // /proc files report a size of 0 but have content.
  std::string data;
  ASSERT_TRUE(os::read_file("/proc/self/status", data));
  EXPECT_NE(data.find("Name:"), std::string::npos);
  std::string part;
  // The third argument caps the read at four bytes, so only "Name" comes back.
  ASSERT_TRUE(os::read_file("/proc/self/status", part, 4));
  EXPECT_EQ(part, "Name");
}

TEST(OsProcesses, SpawnReportsAProgramThatCannotRun) {
  // Each failure case is reported as false: a missing absolute path, an unknown bare name with the
  // second argument true, and an empty argument list.
  EXPECT_FALSE(os::spawn_detached({"/nonexistent/program"}, false));
  EXPECT_FALSE(os::spawn_detached({"nuvik-no-such-program-anywhere"}, true));
  EXPECT_FALSE(os::spawn_detached({}, false));
  // The arguments a b and $(x) are passed as given, and the run succeeds.
  EXPECT_TRUE(os::spawn_detached({"/bin/true", "a b", "$(x)"}, false));
}

TEST(ScriptForm, SegmentsAndDotDot) {
  // "." and empty segments are dropped, and a trailing slash goes except on root; ".." collapses
  // in absolute paths and stops at root, but a relative "sub/../x.txt" is kept as is; empty
  // becomes "."; a backslash is no separator.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c", "/a/c"},        {"/a/./b//c/", "/a/b/c"},  {"/..", "/"},
      {"/", "/"},                   {"sub/../x.txt", "sub/../x.txt"},
      {"./a", "a"},                 {"", "."},                 {".", "."},
      {"a\\b", "a\\b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(script_form_path(in), want) << in;
}

TEST(ScriptForm, ListingNames) {
  // A trailing slash, ".", ".." and "/" count as directory names; "a/." does not.
  for (const char* yes : {"a/", ".", "..", "/"}) EXPECT_TRUE(names_listing(yes)) << yes;
  for (const char* no : {"a", "", "./a", "a/."}) EXPECT_FALSE(names_listing(no)) << no;
}

class Specs : public ::testing::Test {
 protected:
  void SetUp() override { symbols_init(); }
  PortSpec url(const char* text) {
    PortSpec ps;
    // The text is made a Url value before parsing; a failed parse is recorded as a test failure
    // and the spec still comes back.
    EXPECT_TRUE(parse_port_spec(make_string(text, TypeId::Url), ps));
    return ps;
  }
  std::string target(const PortSpec& ps) {
    Value out;
    if (!spec_to_target(ps, out)) return "<none>";
    return std::string(out.type == TypeId::Url ? "url " : "file ") + std::string(text_of(out));
  }
};

TEST_F(Specs, UrlParts) {
  PortSpec ps = url("ftp://joe:se:cret@host.org:2121/dir/f.txt");
  EXPECT_EQ(ps.scheme, "ftp");
  EXPECT_EQ(ps.user, "joe");
  // The user part ends at its first ':', so the password keeps any later colons.
  EXPECT_EQ(ps.pass, "se:cret");
  EXPECT_EQ(ps.host, "host.org");
  EXPECT_EQ(ps.port_id, 2121);
  EXPECT_TRUE(ps.port_given);
  EXPECT_EQ(ps.path, "/dir/f.txt");

  ps = url("a@b@host");   // the last "@" ends the user part; no scheme
  EXPECT_EQ(ps.scheme, "");
  EXPECT_EQ(ps.user, "a@b");
  EXPECT_EQ(ps.host, "host");
  EXPECT_FALSE(ps.port_given);

  ps = url("averyveryverylongscheme://h/p");   // 16 characters or more: no scheme
  EXPECT_EQ(ps.scheme, "");
  EXPECT_EQ(ps.host, "averyveryverylongscheme");   // the ":" starts an empty port number
  EXPECT_EQ(ps.path, "//h/p");

  // An empty host before the port leaves host_given false.
  ps = url("tcp://:8000");
  EXPECT_EQ(ps.host, "");
  EXPECT_FALSE(ps.host_given);
  EXPECT_EQ(ps.port_id, 8000);
}

TEST_F(Specs, ToTarget) {
  struct Case {
    const char *scheme, *host, *user, *pass, *path, *target;
    int64_t port;
    const char* want;
  };
  // A relative target joins the path and an absolute one replaces it; a port appears only when
  // given; ftp shows user and password and puts a "/" before an empty path; file or no scheme
  // gives a file; file with no target, tcp, UDP and console give none.
  const Case cases[] = {
      {"http", "h", "", "", "/a/", "b.txt", 0, "url http://h/a/b.txt"},
      {"http", "h", "", "", "/a/", "b.txt", 8080, "url http://h:8080/a/b.txt"},
      {"http", "h", "", "", "a/", "b", 0, "url http://h/a/b"},
      {"http", "h", "", "", "/ignored/", "/abs", 0, "url http://h/abs"},
      {"ftp", "h", "u", "p", "", "f", 21, "url ftp://u:p@h:21/f"},
      {"ftp", "h", "u", "", "", "", 0, "url ftp://u@h/"},
      {"file", "", "", "", "dir/", "x.txt", 0, "file dir/x.txt"},
      {"", "", "", "", "", "x.txt", 0, "file x.txt"},
      {"file", "", "", "", "", "", 0, "<none>"},
      {"tcp", "h", "", "", "", "", 80, "<none>"},
      {"UDP", "", "", "", "", "", 0, "<none>"},
      {"console", "", "", "", "", "", 0, "<none>"},
  };
  for (const Case& c : cases) {
    PortSpec ps;
    ps.scheme = c.scheme;
    ps.host = c.host;
    ps.user = c.user;
    ps.pass = c.pass;
    ps.path = c.path;
    ps.target = c.target;
    ps.port_id = c.port;
    // Port 0 counts as not given, so no ":port" appears in the result.
    ps.port_given = c.port > 0;
    EXPECT_EQ(target(ps), c.want) << c.scheme << " " << c.path << " " << c.target;
  }
}

}  // namespace
