// Files and folders as the programs see them: the case-insensitive open of an existing file,
// the directory search of Tab completion, the macro file's place and its atomic save.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

}  // namespace

std::string resolve_existing(const std::string& path) {
  if (path.empty() || exists(path)) return path;
  std::string dir, name;
  split_path(path, dir, name);
  if (name.empty()) return path;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return path;
  std::string match;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (same_ignoring_case(e->d_name, name)) {
      match = e->d_name;
      count++;
    }
  }
  closedir(d);
  return count == 1 ? dir + match : path;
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
