// System information (~) and kernel configuration (K).
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "monitor/monitor.h"

namespace {

constexpr uint32_t ROM_TYPE_LEN = 24;
constexpr uint32_t KERNEL_ID_LEN = 28;
constexpr uint32_t BOOT_ID_LEN = 45;
constexpr uint32_t SYSTEM_ID_LEN = 128;

// The length of the text read into g_linkBuffer: up to its first NUL, never past the read.
int text_length(uint32_t read) { return int(strnlen(reinterpret_cast<const char*>(g_linkBuffer), read)); }

void read_and_print(const char* format, uint32_t address, uint32_t length) {
  link_read_block(CMD_UPLOAD, address, length);
  std::printf(format, text_length(length), reinterpret_cast<const char*>(g_linkBuffer));
}

}  // namespace

int cmd_system_info(int, CommandArgs&) {
  read_and_print("\nVEK Interface Id string: '%.*s'\n", WORK_INTERFACE_ID, INTERFACE_ID_SIZE);

  link_read_block(CMD_UPLOAD, ROM_TYPE_ID, ROM_TYPE_LEN);
  if (g_linkBuffer[0] == 0x00) link_read_block(CMD_UPLOAD, ROM_TYPE_ID_ALT, ROM_TYPE_LEN);
  // The ROM type text chooses where the kernel and boot texts lie; keep the character that
  // decides before the next read overwrites the buffer.
  bool firstRom = g_linkBuffer[4] == '1';
  std::printf("\nPSX ROM Type Id string : '%.*s'", text_length(ROM_TYPE_LEN),
              reinterpret_cast<const char*>(g_linkBuffer));

  read_and_print("\nPSX Kernel Id string   : '%.*s'", firstRom ? KERNEL_ID_V1 : KERNEL_ID, KERNEL_ID_LEN);
  read_and_print("\nPSX BootStrap Id string: '%.*s'", firstRom ? BOOT_ID_V1 : BOOT_ID, BOOT_ID_LEN);
  read_and_print("\nPSX System Id string   : '%.*s'\n", SYSTEM_ID, SYSTEM_ID_LEN);

  std::printf("\nCD-ROM Controller Id   : <Disabled>");
  std::printf("\nCD-ROM Controller Ver  : <Disabled>");
  std::printf("\nCD-ROM Area Designator : <Disabled>\n");

  std::printf("\nVEK: PlayStation Monitor/Debugger by the VEK team\n");
  std::printf("     Copyright (C) 2026 VEK.  All rights reserved.\n");
  return 0;
}

int cmd_kernel_config(int, CommandArgs&) {
  std::printf("Getting kernal configuration.\n\n");
  link_sync();
  link_xfer_checked(CMD_KERNEL_CONFIG);
  link_sync();
  link_read_block(CMD_UPLOAD, WORK_KERNEL_CONFIG, KERNEL_CONFIG_SIZE);
  std::printf("EvCB: $%08lx\n", (unsigned long)le32(g_linkBuffer + KERNEL_CONFIG_EVCB));
  std::printf("TCB : $%08lx\n", (unsigned long)le32(g_linkBuffer + KERNEL_CONFIG_TCB));
  std::printf("SP  : $%08lx\n", (unsigned long)le32(g_linkBuffer + KERNEL_CONFIG_SP));
  return 0;
}
