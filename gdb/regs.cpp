// GDB's MIPS register numbers on the register image, and the target description.
#include "gdb/regs.h"

#include <string>

int image_offset_of(int reg) {
  // r30 is the fp word: a start takes the s8 word only when that one was changed.
  if (reg >= 1 && reg <= 30) return int(reg_offset(unsigned(reg)));
  switch (reg) {
    case 31:
      return REG_RA;
    case GDB_SR:
      return REG_SR;
    case GDB_LO:
      return REG_LO;
    case GDB_HI:
      return REG_HI;
    case GDB_CAUSE:
      return REG_CAUSE;
    case GDB_PC:
      return REG_EPC;
    default:
      return -1;
  }
}

namespace {

// Built once: the MIPS features GDB's MIPS support requires (cpu, cp0, fpu), with the register
// numbers of its 32-bit layout. The console has no FPU: those registers read as unavailable.
std::string build_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "<architecture>mips:3000</architecture>\n"
      "<feature name=\"org.gnu.gdb.mips.cpu\">\n";
  for (int i = 0; i < 32; i++)
    x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" regnum=\"" + std::to_string(i) + "\"/>\n";
  x += "<reg name=\"lo\" bitsize=\"32\" regnum=\"33\"/>\n"
       "<reg name=\"hi\" bitsize=\"32\" regnum=\"34\"/>\n"
       "<reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>\n"
       "</feature>\n"
       "<feature name=\"org.gnu.gdb.mips.cp0\">\n"
       "<reg name=\"status\" bitsize=\"32\" regnum=\"32\"/>\n"
       "<reg name=\"badvaddr\" bitsize=\"32\" regnum=\"35\"/>\n"
       "<reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>\n"
       "</feature>\n"
       "<feature name=\"org.gnu.gdb.mips.fpu\">\n";
  for (int i = 0; i < 32; i++)
    x += "<reg name=\"f" + std::to_string(i) + "\" bitsize=\"32\" type=\"ieee_single\" regnum=\"" +
         std::to_string(GDB_F0 + i) + "\"/>\n";
  x += "<reg name=\"fcsr\" bitsize=\"32\" group=\"float\" regnum=\"70\"/>\n"
       "<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>\n"
       "</feature>\n"
       "</target>\n";
  return x;
}

}  // namespace

std::string_view target_xml() {
  static const std::string xml = build_xml();
  return xml;
}
