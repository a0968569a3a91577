// Helpers the loaders share: the open file's closer, little-endian fields read from a file,
// the default extension and the byte runs sent to the console.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "link/link.h"
#include "platform/platform.h"

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Files are read and written through blocks of this size; no image is held whole.
constexpr size_t IMAGE_BLOCK = 64 * 1024;

// Progress lines come every 4000 bytes of a transfer.
constexpr uint32_t PROGRESS_STEP = 4000;

// A name without any '.' (directory part included) gets the default extension; the caller's
// buffer has room for it.
inline void add_default_extension(char* path, const char* ext) {
  if (!std::strchr(path, '.')) std::strcat(path, ext);
}

// Opens an executable for reading, after the caller's default extension (none for null);
// prints the message for a file that cannot be opened (a folder or a device cannot: it has no
// bytes of a program).
inline FilePtr open_executable(char* path, const char* defaultExt) {
  if (defaultExt) add_default_extension(path, defaultExt);
  FilePtr file(open_input_file(path));
  if (!file) std::printf("\nERROR:  Unable to open file '%s'\n", path);
  return file;
}

// A 32-bit little-endian field at the file's current position; false at the end of the file.
inline bool read_le32(FILE* f, uint32_t& v) {
  uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  v = le32(b);
  return true;
}

// Sends a run of bytes: echo-checked (by g_echoPolicy) or plain with the answers ignored.
inline void send_run(const uint8_t* p, size_t n, bool checked) {
  if (checked)
    link_put_block(p, n);
  else
    link_send_run(p, n);
}

// Sends n bytes of a transfer with a progress line before every 4000th byte of the whole
// transfer: progress counts the bytes since the last line, index the bytes before these (the
// number a line shows). Runs end where a line is due, so that it comes before its byte.
template <class Line>
void send_with_progress(const uint8_t* p, size_t n, bool checked, uint32_t& progress, uint32_t& index,
                        Line line) {
  for (size_t at = 0; at < n;) {
    if (progress == 0) line(index);
    size_t run = PROGRESS_STEP - progress;
    if (run > n - at) run = n - at;
    send_run(p + at, run, checked);
    progress += uint32_t(run);
    if (progress == PROGRESS_STEP) progress = 0;
    at += run;
    index += uint32_t(run);
  }
}

inline void send_long(uint32_t v, bool checked) {
  if (checked)
    link_put_long(v);
  else
    link_xfer_long(v);
}

inline void send_byte(uint8_t b, bool checked) {
  if (checked)
    link_xfer_checked(b);
  else
    link_send(b);
}
