// Files and folders as the programs see them: the case-insensitive open of an existing file,
// names opened beneath a root folder, the directory search of Tab completion, the macro file's
// place and its atomic save, and files saved whole under a temporary name.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/fd_io.h"
#include "platform/platform.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool same_ignoring_case(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); i++) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return a[i] == 0 && i == b.size();
}

// Reads the folder d to its end and closes it: true when exactly one entry is name in any
// case, that entry's spelling in match.
bool only_match(DIR* d, const std::string& name, std::string& match) {
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, name)) {
      match = e->d_name;
      count++;
    }
  }
  closedir(d);
  return count == 1;
}

// Splits "dir/name" into "dir/" (kept as written, with its slash) and "name".
void split_path(const std::string& path, std::string& dir, std::string& name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

// DOS-style wildcard match, ignoring case: '*' any run of characters (dots included), '?'
// one character.
bool wild_match(const char* pat, const char* name) {
  const char* starPat = nullptr;
  const char* starName = nullptr;
  while (*name) {
    if (*pat == '*') {
      starPat = ++pat;
      starName = name;
    } else if (*pat == '?' || (*pat && tolower(static_cast<unsigned char>(*pat)) ==
                                           tolower(static_cast<unsigned char>(*name)))) {
      pat++;
      name++;
    } else if (starPat) {
      pat = starPat;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pat == '*') pat++;
  return *pat == 0;
}

// A pattern ending in ".*" also matches names without that dot, as on DOS, where "*.*" is
// every entry and "FO*.*" every name beginning FO.
bool dos_match(const std::string& pattern, const char* name) {
  if (wild_match(pattern.c_str(), name)) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    return wild_match(pattern.substr(0, pattern.size() - 2).c_str(), name);
  return false;
}

bool make_folders(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t p = 1; p <= dir.size(); p++) {
    if (p < dir.size() && dir[p] != '/') continue;
    std::string part = dir.substr(0, p);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- Names beneath a root folder ----

struct Beneath {
  bool walkOnly = false;   // tests: the walk even where the kernel has openat2
  bool noOpenat2 = false;  // the kernel said it has no openat2
};
Beneath s_beneath;

constexpr int MAX_LINKS = 40;  // as the kernel's own limit on links in one name

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Folders of the walk from the root down; the root itself is not ours to close.
struct WalkFolders {
  std::vector<int> fd;
  explicit WalkFolders(int root) : fd{root} {}
  ~WalkFolders() {
    for (size_t i = 1; i < fd.size(); i++) ::close(fd[i]);
  }
  int here() const { return fd.back(); }
};

int fail(int err) {
  errno = err;
  return -1;
}

// Where the kernel has no openat2: one component at a time, every folder opened with
// O_NOFOLLOW relative to the one before, '..' taken back along our own list of folders (never
// looked up), and a link's text put in front of the components still to come. No component
// is ever looked up relative to anything but a folder already inside the root, so a name
// changed on disk during the walk cannot lead out.
int walk_beneath(int rootFd, const std::string& rel, int flags, unsigned mode) {
  WalkFolders folders(rootFd);
  std::deque<std::string> todo = components(rel);
  if (rel.ends_with('/')) todo.push_back(".");  // "name/" must be a folder
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (folders.fd.size() == 1) return fail(EXDEV);
      ::close(folders.fd.back());
      folders.fd.pop_back();
      continue;
    }
    char target[4096];
    ssize_t n = readlinkat(folders.here(), part.c_str(), target, sizeof target - 1);
    if (n >= 0) {
      target[n] = 0;
      if (target[0] == '/') return fail(EXDEV);
      if (++links > MAX_LINKS) return fail(ELOOP);
      std::deque<std::string> more = components(target);
      todo.insert(todo.begin(), more.begin(), more.end());
      continue;
    }
    if (todo.empty()) return openat(folders.here(), part.c_str(), flags | O_NOFOLLOW, mode_t(mode));
    int next = openat(folders.here(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    folders.fd.push_back(next);
  }
  // The name ends in a folder ("sub/..", "."): that folder is what is opened.
  return openat(folders.here(), ".", flags, mode_t(mode));
}

int open_once(int rootFd, const std::string& rel, int flags, unsigned mode) {
  const std::string name = rel.empty() ? "." : rel;
  if (!s_beneath.walkOnly && !s_beneath.noOpenat2) {
    open_how how{};
    how.flags = uint64_t(unsigned(flags));
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd >= 0 || errno != ENOSYS) return int(fd);
    s_beneath.noOpenat2 = true;
  }
  return walk_beneath(rootFd, name, flags, mode);
}

// The name of an existing file beneath the root as open_existing would find it: as written,
// or the unique case-insensitive match of its last component in its folder.
std::string match_case_beneath(int rootFd, const std::string& rel) {
  int fd = open_once(rootFd, rel, O_PATH | O_CLOEXEC, 0);
  if (fd >= 0) {
    ::close(fd);
    return rel;
  }
  if (errno != ENOENT) return rel;
  std::string dir, name;
  split_path(rel, dir, name);
  if (name.empty() || name == "." || name == "..") return rel;
  int dfd = open_once(rootFd, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) return rel;
  DIR* d = fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return rel;
  }
  std::string match;
  return only_match(d, name, match) ? dir + match : rel;
}

}  // namespace

int open_beneath(int rootFd, const std::string& rel, int flags, unsigned mode, bool anyCase) {
  return open_once(rootFd, anyCase ? match_case_beneath(rootFd, rel) : rel, flags, mode);
}

void open_beneath_force_walk(bool on) { s_beneath.walkOnly = on; }

std::string resolve_existing(const std::string& path) {
  if (path.empty() || exists(path)) return path;
  std::string dir, name;
  split_path(path, dir, name);
  if (name.empty()) return path;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return path;
  std::string match;
  return only_match(d, name, match) ? dir + match : path;
}

FILE* open_existing(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  if (f || errno != ENOENT) return f;
  std::string other = resolve_existing(path);
  if (other == path) {
    errno = ENOENT;
    return nullptr;
  }
  return fopen(other.c_str(), mode);
}

FILE* open_input_file(const char* path) {
  // Not blocking: a pipe with no writer must not hold the program before it is refused.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path, flags);
  if (fd < 0 && errno == ENOENT) {
    std::string other = resolve_existing(path);
    if (other != path) fd = ::open(other.c_str(), flags);
    if (fd < 0) errno = ENOENT;
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

bool dir_find_first(const char* pattern, unsigned attribMask, DirSearch& s, DirEntry& out) {
  s = {};
  std::string dir, namePattern;
  split_path(pattern ? pattern : "", dir, namePattern);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (!dos_match(namePattern, e->d_name)) continue;
    struct stat st;
    std::string full = (dir.empty() ? std::string("./") : dir) + e->d_name;
    bool folder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder && !(attribMask & 0x10)) continue;
    s.entries.push_back({e->d_name, uint8_t(folder ? 0x10 : 0x00)});
  }
  closedir(d);
  std::sort(s.entries.begin(), s.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return dir_find_next(s, out);
}

bool dir_find_next(DirSearch& s, DirEntry& out) {
  if (s.next >= s.entries.size()) return false;
  out = s.entries[s.next++];
  return true;
}

std::string macro_file_path() {
  const char* v = getenv("VEK_HOME");
  if (v && *v) return std::string(v) + "/fkeys.cfg";
  v = getenv("XDG_CONFIG_HOME");
  if (v && *v) return std::string(v) + "/vek/fkeys.cfg";
  v = getenv("HOME");
  if (v && *v) return std::string(v) + "/.config/vek/fkeys.cfg";
  return "";
}

bool write_file_atomic(const std::string& path, const void* data, size_t n) {
  std::string dir, name;
  split_path(path, dir, name);
  if (name.empty()) return false;
  if (!dir.empty() && !make_folders(dir)) return false;
  std::string temp = dir + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // The new file gets the old one's permissions, or those a plain create would give.
  struct stat st;
  mode_t mode;
  if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0 && fd_write_all(fd, data, n) == n && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here no longer loses anything.
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

namespace {

// The save under way: its temporary file, removed unless it was put in place.
struct SaveFile {
  FILE* f = nullptr;
  bool direct = false;  // written to its own name (a device, a pipe)
  std::string final;
  char temp[PATH_MAX] = {};
  volatile sig_atomic_t pending = 0;  // temp exists and is not yet in place
};
SaveFile s_save;

void remove_pending_temp() {
  if (s_save.pending) {
    s_save.pending = 0;
    unlink(s_save.temp);
  }
}

// Permissions for the new file: the old one's, or what a plain create would give.
mode_t save_mode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

FILE* save_open(const char* path) {
  static bool cleanupAtExit = false;
  if (!cleanupAtExit) {
    atexit(remove_pending_temp);
    cleanupAtExit = true;
  }
  s_save = SaveFile{};
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    // Nothing to replace: a device or a pipe takes the bytes as they come (a folder fails).
    s_save.direct = true;
    s_save.f = fopen(path, "wb");
    return s_save.f;
  }
  // Through a link, the file it names is the one replaced; one we may not write is not.
  std::string final = path;
  char real[PATH_MAX];
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && realpath(path, real)) final = real;
  if (access(final.c_str(), F_OK) == 0 && access(final.c_str(), W_OK) != 0) {
    errno = EACCES;
    return nullptr;
  }
  std::string dir, name;
  split_path(final, dir, name);
  if (name.empty()) {
    errno = EISDIR;
    return nullptr;
  }
  const std::string temp = dir + "." + name + ".XXXXXX";
  if (temp.size() >= sizeof s_save.temp) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  memcpy(s_save.temp, temp.c_str(), temp.size() + 1);
  int fd = mkostemp(s_save.temp, O_CLOEXEC);
  if (fd < 0) return nullptr;
  s_save.pending = 1;
  s_save.final = final;
  FILE* f = fchmod(fd, save_mode(final)) == 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    int err = errno;
    close(fd);
    remove_pending_temp();
    errno = err;
    return nullptr;
  }
  s_save.f = f;
  return f;
}

bool save_commit(FILE* f) {
  if (f != s_save.f || !f) return false;
  s_save.f = nullptr;
  bool ok = fflush(f) == 0 && !ferror(f);
  if (s_save.direct) return fclose(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (ok) ok = rename(s_save.temp, s_save.final.c_str()) == 0;
  if (ok) s_save.pending = 0;
  remove_pending_temp();
  return ok;
}

void save_discard(FILE* f) {
  if (f != s_save.f || !f) return;
  s_save.f = nullptr;
  fclose(f);
  remove_pending_temp();
}

void save_discard_from_signal() {
  if (s_save.pending) unlink(s_save.temp);
}
