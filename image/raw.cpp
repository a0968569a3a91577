// Raw memory images: a PC file sent to a console address, and console memory saved into a PC
// file with the upload checksum. Both stream between the file and the link in blocks; no image
// is held whole.
#include <cstdio>
#include <string>

#include "image/console_memory.h"
#include "image/image.h"
#include "image/stream.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t BAR_EMPTY = 0xB0;
constexpr uint8_t BAR_FULL = 0xDB;

// The save's messages and bar: standard output in the monitor; HOLDRIK writes them straight to
// the screen, so that they stay out of a redirected standard output.
void save_write(SaveVariant v, const char* text, size_t n) {
  link_flush();
  if (v == SaveVariant::Holdrik) {
    console_write(text, n);
  } else {
    fwrite(text, 1, n, stdout);
  }
}

void save_write(SaveVariant v, const std::string& text) { save_write(v, text.data(), text.size()); }

std::string empty_bar(const char* label) {
  std::string bar = std::string("\r") + label;
  bar.append(10, char(BAR_EMPTY));
  bar += "]";
  bar.append(10, ' ');
  bar += std::string("\r") + label;
  return bar;
}

// A raw image must fit between its address and the end of the memory it starts in; one that
// does not (or whose size a 32-bit length cannot carry) is refused before anything is sent.
bool image_fits(uint32_t address, long size, const char* name, RawVariant v) {
  if (size <= 0xFFFFFFFFL && fits_in(RAW_MEMORY, address, uint32_t(size))) return true;
  if (v == RawVariant::Monitor)
    printf("\nERROR:  '%s' (%lx bytes) does not fit in console memory at %lx\n", name, (unsigned long)size,
           (unsigned long)address);
  else
    printf("ERROR:  %s (%lX bytes) does not fit in console memory at %lX\n", name, (unsigned long)size,
           (unsigned long)address);
  return false;
}

}  // namespace

int load_raw_file(uint8_t command, uint32_t address, char* name, RawVariant v) {
  const bool monitor = v == RawVariant::Monitor;
  if (monitor) add_default_extension(name, ".BIN");

  // A folder or a device is no file to send: it has no length, as DOS would not open it either.
  FilePtr file(open_input_file(name));
  if (!file) {
    if (monitor) {
      printf("\nERROR:  Unable to open file '%s'\n", name);
      return 1;
    }
    printf("ERROR:  Unable to open file %s\n", name);
    return LOAD_NO_FILE;
  }
  FILE* f = file.get();
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  const uint32_t length = size > 0 ? uint32_t(size) : 0;
  if (!image_fits(address, size, name, v)) return 1;

  link_sync();
  printf("\nSending file    : %s\n", name);
  printf(monitor ? "Address         : %lx\n" : "Address         : %lX\n", (unsigned long)address);
  printf(monitor ? "Length          : %lx\n\n" : "Length          : %lX\n\n", (unsigned long)length);
  const char* progressForm = monitor ? "\r%lx/%lx" : "\r%lX/%lX";

  link_xfer_checked(command);
  link_put_long(address);
  link_put_long(length);

  static uint8_t block[IMAGE_BLOCK];
  uint32_t count = 0;
  uint32_t progress = 0;
  while (count < length) {
    uint32_t want = length - count;
    if (want > IMAGE_BLOCK) want = IMAGE_BLOCK;
    size_t got = std::fread(block, 1, want, f);
    send_with_progress(block, got, true, progress, count, [&](uint32_t at) {
      link_printf(progressForm, (unsigned long)at, (unsigned long)length);
    });
    if (got < want) break;  // the file shrank under us, or a read failed: it ends here
  }
  const uint32_t fromFile = count;
  if (count < length) {
    // The console takes the length it was sent: the missing bytes go as 0x00, so that it
    // leaves the download and the link stays in step for the next command.
    static const uint8_t zeros[IMAGE_BLOCK] = {};
    while (count < length) {
      uint32_t run = length - count < IMAGE_BLOCK ? length - count : uint32_t(IMAGE_BLOCK);
      link_put_block(zeros, run);
      count += run;
    }
  }
  link_printf(monitor ? "\r%lx bytes sent." : "\r%lX bytes sent.", (unsigned long)count);
  if (fromFile < length) {
    printf(monitor ? "\nERROR:  Unable to read file '%s' after %lx bytes\n"
                   : "\nERROR:  Unable to read file %s after %lX bytes\n",
           name, (unsigned long)fromFile);
    return 1;
  }
  return 0;
}

int upload_to_file(uint8_t command, uint32_t address, uint32_t length, FILE* f, SaveVariant v) {
  save_write(v, "\nWaiting for target to respond...");
  link_sync();
  link_xfer_checked(command);
  link_put_long(address);
  link_put_long(length);
  save_write(v, empty_bar("Uploading ["));

  // A cell after every tenth of the length; under 10 bytes the step is 0 and the countdown,
  // wrapping below 0, never comes back to 0 within the length.
  const uint32_t step = length / 10;
  uint32_t countdown = step;
  unsigned sum = 0;
  bool writeFailed = false;
  static uint8_t block[IMAGE_BLOCK];
  const char cell = char(BAR_FULL);

  uint32_t left = length;
  while (left) {
    uint32_t run = left < IMAGE_BLOCK ? left : uint32_t(IMAGE_BLOCK);
    if (step && run > countdown) run = countdown;  // the block ends where a cell is due
    link_get_block(block, run);
    if (!writeFailed && std::fwrite(block, 1, run, f) != run) writeFailed = true;
    for (uint32_t i = 0; i < run; i++) sum += block[i];
    left -= run;
    countdown -= run;
    if (countdown == 0) {
      save_write(v, &cell, 1);
      countdown = step;
    }
  }

  const uint8_t check = link_xfer(0x00);
  if (std::fflush(f) != 0 || std::ferror(f)) writeFailed = true;
  if (check != uint8_t(sum)) {
    printf(v == SaveVariant::Holdrik ? "\nERROR : Checksum failed - Upload corrupt!\n"
                                     : "\nERROR:  Checksum failed - Upload corrupt!\n");
    return 1;
  }
  if (writeFailed) {
    // A dump the disk did not take in full must not pass for a good one.
    printf("\nERROR:  Unable to write file - Upload incomplete!\n");
    return 1;
  }
  return 0;
}
