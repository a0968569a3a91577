// The disassembler's text: the byte characters, the first fitting row, every format letter.
#include <gtest/gtest.h>

#include <string>

#include "monitor/mips.h"
#include "tests/support/capture.h"

// The decoder behind disassemble_text, given the row to decode with (monitor/disasm.cpp).
std::string disassemble_row(const MipsOp* op, uint32_t address, uint32_t word);

namespace {

struct Case {
  uint32_t address;
  uint32_t word;
  const char* text;
};

constexpr Case kCases[] = {
    // Data, and the byte characters (LSB first, 0x20-0x7E as themselves).
    {0x8001003C, 0x41424344, "[DCBA] dw $41424344"},
    {0x80010000, 0xFFFFFFFF, "[....] dw $ffffffff"},
    {0x80010000, 0x7E20207F, "[.  ~] dw $7e20207f"},
    {0x80010000, 0x0000004C, "[L...] dw $4c"},  // syscall with a code
    {0x80010000, 0xFC000000, "[....] dw $fc000000"},
    // The word 0 is nop, with the blank behind the mnemonic.
    {0x80010004, 0x00000000, "[....] nop "},
    {0x80010000, 0x00000040, "[@...] sll zero,zero,$1"},
    {0x80010044, 0x00052080, "[. ..] sll a0,a1,$2"},
    {0x80010000, 0x001F17C3, "[....] sra v0,ra,$1f"},
    // Immediates: o sign-extended, i zero-extended.
    {0x80010000, 0x27BDFFE8, "[...'] addiu sp,sp,$ffffffe8"},
    {0x80010000, 0x24040001, "[...$] li a0,$1"},
    {0x80010000, 0x2402FFFF, "[...$] li v0,$ffffffff"},
    {0x80010000, 0x34020041, "[A..4] li v0,$41"},
    {0x80010000, 0x3402FFFF, "[...4] li v0,$ffff"},
    {0x80010000, 0x3443FFFF, "[..C4] ori v1,v0,$ffff"},
    {0x80010000, 0x3C1A8001, "[...<] lui k0,$8001"},
    {0x80010000, 0x2BC17FFF, "[...+] slti at,fp,$7fff"},
    {0x80010000, 0x8FBF0010, "[....] lw ra,$10(sp)"},
    {0x80010000, 0xAFBFFFF8, "[....] sw ra,$fffffff8(sp)"},
    // Pseudo-instructions win over the rows they overlap.
    {0x80010000, 0x00801021, "[!...] move v0,a0"},
    {0x80010000, 0x00851021, "[!...] addu v0,a0,a1"},
    {0x80010000, 0x00E0F827, "['...] not ra,a3"},
    {0x80010000, 0x00E8F827, "['...] nor ra,a3,t0"},
    {0x80010000, 0x00041022, "[\"...] neg v0,a0"},
    {0x80010000, 0x00041023, "[#...] negu v0,a0"},
    {0x80010000, 0x0000000D, "[....] breakc $0"},
    {0x80010000, 0x0005000D, "[....] breakc $0"},
    {0x80010000, 0x0000FFCD, "[....] breakc $3ff"},
    {0x80010000, 0x42000010, "[...B] rfe "},
    {0x80010000, 0x42000001, "[...B] cop0 $1"},  // tlbr
    {0x80010000, 0x42000008, "[...B] cop0 $8"},  // tlbp
    {0x80010000, 0x4B123456, "[V4.K] cop2 $1123456"},
    {0x80010000, 0x0000000C, "[....] syscall "},
    {0x80010000, 0x0000000F, "[....] sync "},
    // Branches: target = address + 4 + 4 * offset, modulo 2^32.
    {0x80010014, 0x1080FFFB, "[....] beqz a0,$80010004"},
    {0x80010038, 0x04010003, "[....] b $80010048"},
    {0x80010000, 0x0411FFFF, "[....] bal $80010000"},
    {0x80010000, 0x14A0FFFF, "[....] bnez a1,$80010000"},
    {0x80010000, 0x10A6FFFF, "[....] beq a1,a2,$80010000"},
    {0xFFFFFFFC, 0x10000001, "[....] beqz zero,$4"},  // wraps past the top
    {0xFFFFFFF8, 0x10000001, "[....] beqz zero,$0"},
    {0x00000000, 0x1000FFFE, "[....] beqz zero,$fffffffc"},  // wraps below 0
    {0x00000000, 0x10008000, "[....] beqz zero,$fffe0004"},
    {0x80010000, 0x45010004, "[...E] bc1t $80010014"},
    {0x80010000, 0x0620FFFF, "[.. .] bltz s1,$80010000"},
    // Jumps keep the top four bits of their own address.
    {0x80010018, 0x0C004010, "[.@..] jal $80010040"},
    {0x00400000, 0x0BFFFFFF, "[....] j $ffffffc"},
    {0xF0000000, 0x08000001, "[....] j $f0000004"},
    {0x8FFFFFFC, 0x08000000, "[....] j $80000000"},  // the own address, not the next
    {0x80010000, 0x03E00008, "[....] jr ra"},
    {0x80010000, 0x0040F809, "[..@.] jalr ra,v0"},
    {0x80010000, 0x00001010, "[....] mfhi v0"},
    {0x80010000, 0x00600013, "[..`.] mtlo v1"},
    {0x80010000, 0x0085001A, "[....] div a0,a1"},
    // Coprocessor registers: rd, or rt in the coprocessor loads and stores.
    {0x80010000, 0x40026000, "[.`.@] mfc0 v0,r12"},
    {0x80010000, 0x4882F800, "[...H] mtc2 v0,r31"},
    {0x80010000, 0x48C21000, "[...H] ctc2 v0,r2"},
    {0x80010000, 0xC88C0004, "[....] lwc2 r12,$4(a0)"},
    {0x80010000, 0xE89FFFFC, "[....] swc2 r31,$fffffffc(a0)"},
};

TEST(Disassembler, TextOfEachCase) {
  for (const Case& c : kCases)
    EXPECT_EQ(disassemble_text(c.address, c.word), c.text)
        << std::hex << "word 0x" << c.word << " at 0x" << c.address;
}

TEST(Disassembler, PrintsTheTextWithoutLineEnd) {
  std::string out = capture_stdout([] { disassemble_word(0x80010004, 0); });
  EXPECT_EQ(out, "[....] nop ");
  out = capture_stdout([] { disassemble_word(0x8001001C, 0x8FBF0010); });
  EXPECT_EQ(out, "[....] lw ra,$10(sp)");
}

TEST(Disassembler, UnknownLetterIsReportedAndTheWalkGoesOn) {
  const MipsOp bad = {"odd", "t,q,s", 0x00000000u, 0xFC000000u};
  EXPECT_EQ(disassemble_row(&bad, 0, 0x00A40000), "[....] odd a0,ERROR:  Disassembler parser failed!q\n,a1");
}

}  // namespace
