// The fuzz targets' shared console on the fake board, its dying link and their confined folder.
#include "fuzz/fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/terminal.h"
#include "tests/support/fake/fake_board.h"

namespace {

struct FuzzConsole {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  size_t exchanges = 0;
  size_t budget = 0;
};
FuzzConsole s_console;
bool s_confined = false;
int s_homeFd = -1;     // the folder the fuzzer was started in
std::string s_folder;  // the temporary folder of the runs

uint8_t next_scripted() {
  if (s_console.pos >= s_console.size) throw FuzzLinkDied{};
  s_console.exchanges++;
  return s_console.data[s_console.pos++];
}

uint8_t next_echoed(uint8_t sent) {
  if (++s_console.exchanges > s_console.budget) throw FuzzLinkDied{};
  if (sent == 'M') return 'g';
  if (sent == 'T') return 't';
  if (sent != 0x00) return sent;
  if (s_console.pos < s_console.size) return s_console.data[s_console.pos++];
  return 0xFF;
}

// A path the code under test may use: a plain name in the working folder, or that folder
// itself as a folder (the host file server's root, beneath which it opens its names itself).
bool allowed(const char* path, int flags = 0) {
  if (!s_confined) return true;
  if (!path || !*path || strchr(path, '/')) return false;
  if (strcmp(path, ".") == 0) return (flags & O_DIRECTORY) != 0;
  return strcmp(path, "..") != 0;
}

}  // namespace

[[noreturn]] void fuzz_exit(int status) { throw FuzzProgramExit{status}; }

void fuzz_console_script(const uint8_t* data, size_t size) {
  fake_board_reset();
  s_console = {data, size, 0, 0, 0};
  g_fakeBoard.answer = [](uint8_t) { return next_scripted(); };
}

void fuzz_console_echo(const uint8_t* reads, size_t size, size_t budget) {
  fake_board_reset();
  s_console = {reads, size, 0, 0, budget};
  g_fakeBoard.answer = next_echoed;
}

size_t fuzz_exchanges() { return s_console.exchanges; }

void fuzz_setup_process() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!freopen("/dev/null", "w", stdout)) abort();
  // In memory where the machine has a tmpfs: every input writes its file, and a disk file
  // system makes each rewrite wait for the last one to reach the disk.
  char shm[] = "/dev/shm/vek-fuzz-XXXXXX";
  char tmp[] = "/tmp/vek-fuzz-XXXXXX";
  const char* dir = mkdtemp(shm);
  if (!dir) dir = mkdtemp(tmp);
  if (!dir) abort();
  s_folder = dir;
  s_homeFd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s_homeFd < 0) abort();
  setenv("VEK_HOME", dir, 1);
  unsetenv("XDG_CONFIG_HOME");
  atexit([] {
    fuzz_confine(false);
    fuzz_clean_folder();
    rmdir(s_folder.c_str());
  });
}

void fuzz_confine(bool on) {
  if (on == s_confined) return;
  s_confined = false;
  if (on ? chdir(s_folder.c_str()) != 0 : fchdir(s_homeFd) != 0) abort();
  s_confined = on;
}

void fuzz_clean_folder() {
  host_files_close_all();
  if (s_folder.empty()) return;
  DIR* d = opendir(s_folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (unlinkat(dirfd(d), e->d_name, 0) != 0) unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  closedir(d);
}

// The link wraps these (-Wl,--wrap=...): while confined, paths outside the working folder are
// refused as if they did not exist.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_creat(const char* path, mode_t mode);
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fopen64(const char* path, const char* mode);

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
}

int __wrap_open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_arg(flags, ap);
  va_end(ap);
  if (!allowed(path, flags)) {
    errno = ENOENT;
    return -1;
  }
  return __real_open(path, flags, m);
}
int __wrap_open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_arg(flags, ap);
  va_end(ap);
  if (!allowed(path, flags)) {
    errno = ENOENT;
    return -1;
  }
  return __real_open64(path, flags, m);
}
int __wrap_openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_arg(flags, ap);
  va_end(ap);
  if (!allowed(path, flags)) {
    errno = ENOENT;
    return -1;
  }
  return __real_openat(dirfd, path, flags, m);
}
int __wrap_creat(const char* path, mode_t mode) {
  if (!allowed(path)) {
    errno = ENOENT;
    return -1;
  }
  return __real_creat(path, mode);
}
FILE* __wrap_fopen(const char* path, const char* mode) {
  if (!allowed(path)) {
    errno = ENOENT;
    return nullptr;
  }
  return __real_fopen(path, mode);
}
FILE* __wrap_fopen64(const char* path, const char* mode) {
  if (!allowed(path)) {
    errno = ENOENT;
    return nullptr;
  }
  return __real_fopen64(path, mode);
}
}
