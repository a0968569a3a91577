// Executable images and raw memory transfer.
#pragma once
#include <cstdint>
#include <cstdio>

enum class CpeVariant { Monitor, Quentor, Zimbel };
enum class ExeVariant { Monitor, Vantosh };
enum class RawVariant { Monitor, Muraven };
enum class SaveVariant { Monitor, Holdrik };

// Results of the downloaders.
enum LoadResult : int {
  LOAD_OK = 0,           // sent to the end (CPE: verdict 'G')
  LOAD_BAD_FORMAT = 1,   // not a CPE / PS-X EXE file (message printed)
  LOAD_NO_FILE = 2,      // cannot be opened (message printed)
  LOAD_BAD_VERDICT = 3,  // CPE sent, but the console's verdict was not 'G' (message printed)
};

// What a download found: its result and the file's program counter, which is set whenever
// the file was sent (0 otherwise, or when the file names none).
struct Loaded {
  LoadResult result = LOAD_OK;
  uint32_t pc = 0;
};

// path: the name as typed in a buffer with room for four more characters (".CPE").
Loaded cpe_download(uint8_t command, char* path, CpeVariant v);
Loaded exe_download(uint8_t command, char* path, ExeVariant v);
int load_raw_file(uint8_t command, uint32_t address, char* name, RawVariant v);
// Returns 0 when the checksum agrees, 1 when it does not.
int upload_to_file(uint8_t command, uint32_t address, uint32_t length, FILE* f, SaveVariant v);
