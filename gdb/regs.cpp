// GDB's MIPS register numbers on the register image, and the target description.
#include "gdb/regs.h"

#include <string>

int image_offset_of(int reg) {
  if (reg >= 1 && reg <= 29) return int(gpr_offset(unsigned(reg)));
  switch (reg) {
    case 30:
      return int(IMG_FP);
    case 31:
      return int(IMG_RA);
    case REG_SR:
      return int(IMG_SR);
    case REG_LO:
      return int(IMG_LO);
    case REG_HI:
      return int(IMG_HI);
    case REG_CAUSE:
      return int(IMG_CAUSE);
    case REG_PC:
      return int(IMG_EPC);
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
         std::to_string(REG_F0 + i) + "\"/>\n";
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
