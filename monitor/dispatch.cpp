// The monitor's dispatch table: for every command character its sscanf format, the counts it
// accepts, its usage message and its handler. The loop parses nothing itself.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "link/link.h"
#include "monitor/mips.h"
#include "monitor/monitor.h"

namespace {

constexpr uint8_t counts(std::initializer_list<int> accepted) {
  uint8_t bits = 0;
  for (int c : accepted) bits = uint8_t(bits | (1u << c));
  return bits;
}
constexpr uint8_t ANY_COUNT = 0xFF;

constexpr std::array<MonitorCommand, 29> COMMANDS = {{
    {'!', nullptr, 0, false, nullptr, cmd_shell},
    {'#', nullptr, 0, false, nullptr, cmd_flush_icache},
    {'&', "%s %lx %lx %lx %s", counts({4}), false, "USAGE:  & <address> <length> <value>\n", cmd_search},
    {'*', "%s %s %s", counts({2}), false, "USAGE:  * <filename>\n", cmd_load_exe},
    {'=', "%s %lx %lx %lx %s", counts({4}), false, "USAGE:  = <from address> <length> <to address>\n",
     cmd_compare},
    {'?', nullptr, 0, false, nullptr, cmd_help},
    {'@', nullptr, 0, false, nullptr, cmd_stop_cd},
    {'A', "%s %lx %lx %s", counts({2}), false, "USAGE:  A <address>\n", cmd_assemble},
    {'B', "%s %lx %s", counts({2}), false, "USAGE:  B <address>\n", cmd_breakpoint},
    {'C', "%s %lx %lx %lx %s", counts({4}), false, "USAGE:  C <from address> <length> <to address>\n",
     cmd_copy},
    {'D', "%s %lx %lx %s", counts({1, 2, 3}), false, "USAGE:  D <address> [<length>]\n", cmd_disassemble},
    {'E', "%s %lx %s %s", counts({2, 3}), false, "USAGE:  E <address> [<text>]\n", cmd_edit},
    {'F', "%s %lx %lx %lx %s", counts({4}), false, "USAGE:  F <address> <length> <value>\n", cmd_fill},
    {'G', "%s %lx %s", counts({2}), true, "USAGE:  G <address>\n", cmd_go},
    {'H', "%s %lx %lx %c %s", counts({4}), false, "USAGE:  H <address> <mask> <I|R|W|*>\n",
     cmd_hw_breakpoint},
    {'I', "%s %c %lx %s", counts({3}), false, "USAGE:  I <B|H|W> <address>\n", cmd_input},
    {'K', nullptr, 0, false, nullptr, cmd_kernel_config},
    {'L', "%s %s %lx %s", counts({3}), false, "USAGE:  L <filename> <address>\n", cmd_load},
    {'M', "%s %lx %lx %s", counts({1, 2, 3}), false, "USAGE:  M <address> [<length>]\n", cmd_dump},
    {'O', "%s %c %lx %lx %s", counts({4}), false, "USAGE:  O <B|H|W> <address>\n", cmd_output},
    {'R', "%s %s %s", ANY_COUNT, false, nullptr, cmd_registers},
    {'S', "%s %s %lx %lx %s", counts({4}), false, "USAGE:  S <filename> <address> <length>\n", cmd_save},
    {'T', nullptr, 0, false, nullptr, cmd_terminal},
    {'U', nullptr, 0, false, nullptr, cmd_upgrade},
    {'X', nullptr, 0, false, nullptr, cmd_exit},
    {'[', "%s %c %s", counts({2}), false, "USAGE:  [ <+|->\n", cmd_text_redirect},
    {']', "%s %c %s", counts({2}), false, "USAGE:  ] <+|->\n", cmd_kio_redirect},
    {'^', "%s %s %s", counts({2}), false, "USAGE:  ^ <filename>\n", cmd_load_cpe},
    {'~', nullptr, 0, false, nullptr, cmd_system_info},
}};

// Runs sscanf on the line with the command's format, each conversion stored in the slot of
// its position. The formats hold only %s, %lx and %c, at most five of them.
int scan_arguments(const char* line, const char* format, CommandArgs& a) {
  void* slots[ARG_SLOTS] = {};
  int k = 0;
  for (const char* p = format; *p && k < ARG_SLOTS; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == 's')
      slots[k] = a.word[k];
    else if (*p == 'c')
      slots[k] = &a.ch[k];
    else
      slots[k] = &a.num[k];  // "%lx"
    ++k;
  }
  return std::sscanf(line, format, slots[0], slots[1], slots[2], slots[3], slots[4]);
}

}  // namespace

const MonitorCommand* find_command(char key) {
  for (const MonitorCommand& c : COMMANDS)
    if (c.key == key) return &c;
  return nullptr;
}

int dispatch_command_line() {
  char key = 0;
  std::sscanf(g_commandLine, "%c", &key);
  key = char(std::toupper(static_cast<unsigned char>(key)));
  const MonitorCommand* c = find_command(key);
  if (!c) return 0;

  CommandArgs args{};
  int count = 0;
  if (c->format) {
    count = scan_arguments(g_commandLine, c->format, args);
    bool accepted = count >= 0 && count < 8 && (c->counts >> count & 1);
    if (c->counts == ANY_COUNT) accepted = true;
    if (c->oneWithEntryPc && count == 1 && g_entryPc != 0) accepted = true;
    if (!accepted) {
      std::printf("%s", c->usage);
      return 1;
    }
  }
  return c->run(count, args);
}

int monitor_command(const char* line) {
  std::snprintf(g_commandLine, sizeof g_commandLine, "%s", line);
  return dispatch_command_line();
}

// A: the line assembler from the address; a blank line after the last instruction.
int cmd_assemble(int, CommandArgs& a) {
  assemble_lines(uint32_t(a.num[1]));
  std::printf("\n");
  return 0;
}

void note_loaded(const Loaded& l) {
  if (l.result == LOAD_OK)
    g_entryPc = l.pc;
  else if (l.result == LOAD_BAD_VERDICT)
    g_entryPc = 0;
}

int cmd_load_exe(int, CommandArgs& a) {
  Loaded l = exe_download(CMD_DOWNLOAD, a.word[1], ExeVariant::Monitor);
  note_loaded(l);
  return l.result == LOAD_OK ? 0 : 1;
}

int cmd_load_cpe(int, CommandArgs& a) {
  Loaded l = cpe_download(CMD_CPE, a.word[1], CpeVariant::Monitor);
  note_loaded(l);
  return l.result == LOAD_OK ? 0 : 1;
}
