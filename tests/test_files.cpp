// Files and folders: the case-insensitive open, the directory search of Tab completion, the
// macro file's place and the atomic save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/vek-files-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string at(const std::string& rel) const { return path + "/" + rel; }
  void file(const std::string& rel, const std::string& text = "x") const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << text;
  }
  void folder(const std::string& rel) const { fs::create_directories(at(rel)); }
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OpenExisting, NameAsGivenOrUniqueCaseInsensitiveMatch) {
  TempDir t;
  t.file("game.cpe", "lower");
  t.file("Twice.txt", "1");
  t.file("TWICE.TXT", "2");
  t.file("sub/Data.Bin", "data");
  t.file("exact", "as given");
  t.file("EXACT", "other case");
  struct Case {
    const char* given;
    const char* opened;  // file whose contents are read, nullptr: not opened
  };
  const Case table[] = {
      {"game.cpe", "game.cpe"},  {"GAME.CPE", "game.cpe"},
      {"Game.Cpe", "game.cpe"},  {"sub/DATA.BIN", "sub/Data.Bin"},
      {"SUB/data.bin", nullptr},  // only the last component is matched
      {"twice.txt", nullptr},     // two candidates: neither is taken
      {"exact", "exact"},         // the name as given wins
      {"nothing.cpe", nullptr},
  };
  for (const Case& c : table) {
    std::string given = t.at(c.given);
    FILE* f = open_existing(given.c_str(), "rb");
    if (!c.opened) {
      EXPECT_EQ(f, nullptr) << c.given;
      EXPECT_EQ(resolve_existing(given), given) << c.given;
      if (f) fclose(f);
      continue;
    }
    ASSERT_NE(f, nullptr) << c.given;
    char buf[32] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), read_all(t.at(c.opened))) << c.given;
    EXPECT_EQ(resolve_existing(given), t.at(c.opened)) << c.given;
  }
}

TEST(OpenExisting, RelativeNameInTheCurrentFolder) {
  TempDir t;
  t.file("prog.exe", "relative");
  std::string cwd = fs::current_path();
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  FILE* f = open_existing("PROG.EXE", "rb");
  std::string resolved = resolve_existing("PROG.EXE");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(resolved, "prog.exe");
}

std::vector<std::string> search(const std::string& pattern, unsigned mask,
                                std::vector<uint8_t>* attribs = nullptr) {
  std::vector<std::string> found;
  DirSearch s;
  DirEntry e;
  for (bool ok = dir_find_first(pattern.c_str(), mask, s, e); ok; ok = dir_find_next(s, e)) {
    found.push_back(e.name);
    if (attribs) attribs->push_back(e.attrib);
  }
  return found;
}

TEST(DirectorySearch, DosPatternsInNameOrder) {
  TempDir t;
  for (const char* f :
       {"FOO.CPE", "foo2.exe", "bar", "noext", ".hidden", "src/FOX.c", "src/fog.h", "src/zed"})
    t.file(f);
  t.folder("Folder");
  struct Case {
    const char* pattern;  // relative to the temp folder
    unsigned mask;
    std::vector<std::string> names;
  };
  const std::vector<Case> table = {
      {"*.*", 0x10, {".", "..", ".hidden", "FOO.CPE", "Folder", "bar", "foo2.exe", "noext", "src"}},
      {"*.*", 0x00, {".hidden", "FOO.CPE", "bar", "foo2.exe", "noext"}},
      {"FO*.*", 0x10, {"FOO.CPE", "Folder", "foo2.exe"}},
      {"fo*.*", 0x00, {"FOO.CPE", "foo2.exe"}},
      {"FOO.C*.*", 0x10, {"FOO.CPE"}},
      {"noext*.*", 0x10, {"noext"}},
      {"?ar*.*", 0x10, {"bar"}},
      {"*.exe", 0x10, {"foo2.exe"}},
      {"src/FO*.*", 0x10, {"FOX.c", "fog.h"}},
      {"src/*.*", 0x00, {"FOX.c", "fog.h", "zed"}},
      {"zz*.*", 0x10, {}},
      {"missing/*.*", 0x10, {}},
  };
  for (const Case& c : table) {
    EXPECT_EQ(search(t.at(c.pattern), c.mask), c.names) << c.pattern << " mask " << c.mask;
  }
}

TEST(DirectorySearch, FoldersCarryTheFolderAttribute) {
  TempDir t;
  t.file("a.txt");
  t.folder("b");
  fs::create_directory_symlink(t.at("b"), t.at("c"));  // a link to a folder is a folder
  std::vector<uint8_t> attribs;
  EXPECT_EQ(search(t.at("*.*"), 0x10, &attribs), (std::vector<std::string>{".", "..", "a.txt", "b", "c"}));
  EXPECT_EQ(attribs, (std::vector<uint8_t>{0x10, 0x10, 0x00, 0x10, 0x10}));
}

TEST(DirectorySearch, CurrentFolderWhenThePatternHasNone) {
  TempDir t;
  t.file("only.one");
  std::string cwd = fs::current_path();
  ASSERT_EQ(chdir(t.path.c_str()), 0);
  auto found = search("*.*", 0x00);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(found, (std::vector<std::string>{"only.one"}));
}

struct EnvGuard {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset;
  EnvGuard() {
    for (const char* v : {"VEK_HOME", "XDG_CONFIG_HOME", "HOME"}) {
      if (const char* s = getenv(v))
        saved.push_back({v, s});
      else
        unset.push_back(v);
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
    for (auto& k : unset) unsetenv(k.c_str());
  }
};

TEST(MacroFilePath, FirstVariableThatIsSet) {
  EnvGuard guard;
  struct Case {
    const char* vekHome;  // nullptr: unset
    const char* xdg;
    const char* home;
    const char* path;
  };
  const Case table[] = {
      {"/v", "/x", "/h", "/v/fkeys.cfg"},
      {nullptr, "/x", "/h", "/x/vek/fkeys.cfg"},
      {nullptr, nullptr, "/h", "/h/.config/vek/fkeys.cfg"},
      {"", "/x", "/h", "/x/vek/fkeys.cfg"},  // an empty variable counts as unset
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : table) {
    const std::pair<const char*, const char*> vars[] = {
        {"VEK_HOME", c.vekHome}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
    for (auto [name, value] : vars) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    EXPECT_EQ(macro_file_path(), c.path)
        << (c.vekHome ? c.vekHome : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(WriteFileAtomic, CreatesFoldersAndReplaces) {
  TempDir t;
  std::string path = t.at("deep/er/fkeys.cfg");
  ASSERT_TRUE(write_file_atomic(path, "first", 5));
  EXPECT_EQ(read_all(path), "first");
  ASSERT_TRUE(write_file_atomic(path, "second!", 7));
  EXPECT_EQ(read_all(path), "second!");
  EXPECT_EQ(names_in(t.at("deep/er")), (std::vector<std::string>{"fkeys.cfg"}));  // no temp left
}

TEST(WriteFileAtomic, NewFileFollowsTheUmaskAndOldModeIsKept) {
  TempDir t;
  mode_t old = umask(022);
  ASSERT_TRUE(write_file_atomic(t.at("new"), "n", 1));
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(t.at("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(chmod(t.at("new").c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(t.at("new"), "m", 1));
  ASSERT_EQ(stat(t.at("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, FailedWriteLeavesTheOldFile) {
  TempDir t;
  std::string path = t.at("fkeys.cfg");
  t.file("fkeys.cfg", "old contents");
  // A file size limit makes the write of the new contents fail halfway.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string big(864, 'z');
  bool ok = write_file_atomic(path, big.data(), big.size());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_all(path), "old contents");
  EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"fkeys.cfg"}));
}

TEST(WriteFileAtomic, FailuresReportFalseAndLeaveNoTemp) {
  TempDir t;
  t.file("plain", "a file where a folder should be");
  EXPECT_FALSE(write_file_atomic(t.at("plain/fkeys.cfg"), "x", 1));
  EXPECT_EQ(read_all(t.at("plain")), "a file where a folder should be");
  t.file("target/inside", "kept");  // a folder in the file's place: the rename fails
  EXPECT_FALSE(write_file_atomic(t.at("target"), "x", 1));
  EXPECT_EQ(read_all(t.at("target/inside")), "kept");
  EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"plain", "target"}));
}

TEST(CodePage437, UpperHalfAsUtf8) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  constexpr Case table[] = {
      {0x80, "\u00c7"}, {0x9c, "\u00a3"}, {0xaa, "\u00ac"}, {0xaf, "\u00bb"}, {0xb0, "\u2591"},
      {0xb3, "\u2502"}, {0xc4, "\u2500"}, {0xcd, "\u2550"}, {0xdb, "\u2588"}, {0xdd, "\u258c"},
      {0xe1, "\u00df"}, {0xe6, "\u00b5"}, {0xfe, "\u25a0"}, {0xff, "\u00a0"}, {'A', "A"},
  };
  for (const Case& c : table) EXPECT_STREQ(cp437_utf8(c.byte), c.utf8) << int(c.byte);
  // Every upper-half byte is one well-formed character of two or three bytes.
  for (int b = 0x80; b <= 0xFF; b++) {
    std::string s = cp437_utf8(uint8_t(b));
    ASSERT_GE(s.size(), 2u) << b;
    ASSERT_LE(s.size(), 3u) << b;
    EXPECT_EQ(s[0] & 0xC0, 0xC0) << b;
    for (size_t i = 1; i < s.size(); i++) EXPECT_EQ(s[i] & 0xC0, 0x80) << b;
  }
}

}  // namespace
