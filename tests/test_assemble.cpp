// The line assembler's encoder: operand splitting, the number rules, register names, errors.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "monitor/mips.h"
#include "tests/support/capture.h"

// The encoder behind assemble_line, given the row to encode with (monitor/assemble.cpp).
int assemble_row(const MipsOp& op, std::string_view operands, uint32_t address, uint32_t& word);

namespace {

struct Good {
  const char* line;
  uint32_t address;
  uint32_t word;
};

constexpr Good kGood[] = {
    // Separators: any run of " (),$" cuts operand words; the format's punctuation is not matched.
    {"addiu sp,sp,ffe8", 0x80010000, 0x27BDFFE8},
    {"addiu $sp,$sp,$ffe8", 0x80010000, 0x27BDFFE8},
    {"  addiu   sp  sp  ffe8  ", 0x80010000, 0x27BDFFE8},
    {"addiu sp,,,sp,$$ffe8", 0x80010000, 0x27BDFFE8},
    {"addiu sp,sp,ffe8,extra,words", 0x80010000, 0x27BDFFE8},
    {"lw ra,10(sp)", 0x80010000, 0x8FBF0010},
    {"lw ra 10 sp", 0x80010000, 0x8FBF0010},
    {"lw $ra,$10($sp)", 0x80010000, 0x8FBF0010},
    {"sw ra,fff8(sp)", 0x80010000, 0xAFBFFFF8},
    {"sw ra,-8(sp)", 0x80010000, 0xAFBF0000},  // a leading '-' reads as 0
    // Numbers: optional '+', optional 0x/0X, either case; no digits 0; past 32 bits saturates.
    {"addiu sp,sp,123456", 0x80010000, 0x27BD3456},
    {"addiu sp,sp,0x10", 0x80010000, 0x27BD0010},
    {"addiu sp,sp,0X10", 0x80010000, 0x27BD0010},
    {"addiu sp,sp,+10", 0x80010000, 0x27BD0010},
    {"addiu sp,sp,+0x1F", 0x80010000, 0x27BD001F},
    {"addiu sp,sp,AbCd", 0x80010000, 0x27BDABCD},
    {"addiu sp,sp,12zz", 0x80010000, 0x27BD0012},  // stops at the first other character
    {"addiu sp,sp,zz", 0x80010000, 0x27BD0000},
    {"addiu sp,sp,0x", 0x80010000, 0x27BD0000},
    {"addiu sp,sp", 0x80010000, 0x27BD0000},            // an absent number reads as 0
    {"addiu sp,sp,123456789", 0x80010000, 0x27BDFFFF},  // saturated at 0xFFFFFFFF
    {"lui at,fffffffff1234", 0x80010000, 0x3C01FFFF},
    {"ori at,at,-0", 0x80010000, 0x34210000},
    {"ori at,at,+-5", 0x80010000, 0x34210000},
    // Pseudo-instructions take the encoding of their row.
    {"nop", 0x80010000, 0x00000000},
    {"  nop  ", 0x80010000, 0x00000000},
    {"nop ignored operands", 0x80010000, 0x00000000},
    {"li a0,1", 0x80010000, 0x24040001},
    {"li v0,8000", 0x80010000, 0x24028000},  // addiu: the processor sign-extends it
    {"li v0,ffffffff", 0x80010000, 0x2402FFFF},
    {"move v0,a0", 0x80010000, 0x00801021},
    {"not ra,a3", 0x80010000, 0x00E0F827},
    {"neg v0,a0", 0x80010000, 0x00041022},
    {"negu v0,a0", 0x80010000, 0x00041023},
    {"break", 0x80010000, 0x0000000D},
    {"break 7", 0x80010000, 0x0000000D},
    {"breakc 7", 0x80010000, 0x0007000D},
    {"breakc 3ff", 0x80010000, 0x03FF000D},
    {"breakc fff", 0x80010000, 0x03FF000D},
    {"jr ra", 0x80010000, 0x03E00008},
    {"sll a0,a1,2", 0x80010000, 0x00052080},
    {"sll a0,a1,3f", 0x80010000, 0x000527C0},  // low 5 bits of the shift
    {"rfe", 0x80010000, 0x42000010},
    {"tlbr", 0x80010000, 0x42000001},
    {"syscall", 0x80010000, 0x0000000C},
    // Branches: bits 2-17 of target - address - 4, no range check.
    {"jal 80010040", 0x80010018, 0x0C004010},
    {"j a0000000", 0x80010018, 0x08000000},  // the top four bits dropped unchecked
    {"j 80010043", 0x80010018, 0x08004010},  // misaligned: the low bits dropped
    {"beqz a0,80010004", 0x80010014, 0x1080FFFB},
    {"b 80010048", 0x80010038, 0x04010003},
    {"bal 80010038", 0x80010038, 0x0411FFFF},
    {"bne a0,a1,80010000", 0x80010000, 0x1485FFFF},
    {"beq zero,zero,4", 0xFFFFFFFC, 0x10000001},  // wraps past the top
    {"b 90010000", 0x80010000, 0x0401FFFF},       // out of reach, truncated
    {"b 80010007", 0x80010000, 0x04010000},       // misaligned: bits 2-17 of 3
    {"b 80010002", 0x80010000, 0x0401FFFF},       // bits 2-17 of -2
    {"bc0t 80010000", 0x80010000, 0x4101FFFF},
    // Coprocessor registers: decimal, low 5 bits; rt in the coprocessor loads and stores.
    {"mfc0 v0,12", 0x80010000, 0x40026000},
    {"mfc0 v0,r12", 0x80010000, 0x40020000},
    {"mfc0 v0,+31", 0x80010000, 0x4002F800},
    {"mfc0 v0,33", 0x80010000, 0x40020800},
    {"mfc0 v0,0x1f", 0x80010000, 0x40020000},  // decimal: the 'x' stops it at 0
    {"mfc0 v0,1f", 0x80010000, 0x40020800},
    {"mfc0 v0,-3", 0x80010000, 0x40020000},
    {"mfc0 v0,99999999999", 0x80010000, 0x4002F800},  // saturated: low 5 bits of 0xFFFFFFFF
    {"lwc2 12,4(a0)", 0x80010000, 0xC88C0004},
    {"swc3 31,fffc(sp)", 0x80010000, 0xEFBFFFFC},
    {"cop2 1123456", 0x80010000, 0x4B123456},
    {"cop2 ffffffff", 0x80010000, 0x4BFFFFFF},
    {"xor v0,v0,v0", 0x80010000, 0x00421026},
    {"lw fp,0(gp)", 0x80010000, 0x8F9E0000},
};

TEST(Assembler, WordOfEachLine) {
  for (const Good& c : kGood) {
    uint32_t word = 0xDEADBEEF;
    int rc = 1;
    std::string out = capture_stdout([&] { rc = assemble_line(c.line, c.address, word); });
    EXPECT_EQ(rc, 0) << "'" << c.line << "': " << out;
    EXPECT_EQ(out, "") << "'" << c.line << "'";
    EXPECT_EQ(word, c.word) << std::hex << "'" << c.line << "' at 0x" << c.address << ": 0x" << word;
  }
}

struct Bad {
  const char* line;
  const char* message;
};

constexpr const char* kMnemonic = "ERROR:  Invalid mnumonic!\n";
constexpr const char* kRegister = "ERROR:  Invalid register name.\n";

constexpr Bad kBad[] = {
    {"ADDIU sp,sp,1", kMnemonic},
    {"   ", kMnemonic},
    {"Nop", kMnemonic},
    {"dw 1234", kMnemonic},
    {"lw,ra,10(sp)", kMnemonic},  // the mnemonic ends at a blank only
    {"$nop", kMnemonic},
    {"addu v0,a0", kRegister},     // absent register
    {"addu v0,a0,$4", kRegister},  // numbers are not register names
    {"addu v0,a0,r4", kRegister},
    {"addu v0,a0,A1", kRegister},  // case-sensitive
    {"addu v0,a0,s8", kRegister},  // register 30 is fp
    {"move v0", kRegister},
    {"jr", kRegister},
    {"lw ra,10(SP)", kRegister},
    {"addu x,y,z", kRegister},  // one message for the first bad operand
    {"addu v0,a0,a1a", kRegister},
    {"lw ra,(sp)10", kRegister},  // words in order: sp is read as the offset, 10 as rs
};

TEST(Assembler, ErrorsOfEachLine) {
  for (const Bad& c : kBad) {
    uint32_t word = 0xDEADBEEF;
    int rc = 0;
    std::string out = capture_stdout([&] { rc = assemble_line(c.line, 0x80010000, word); });
    EXPECT_EQ(rc, 1) << "'" << c.line << "'";
    EXPECT_EQ(out, c.message) << "'" << c.line << "'";
    EXPECT_EQ(word, 0xDEADBEEFu) << "'" << c.line << "' changed the word";
  }
}

TEST(Assembler, UnknownLetterIsReportedTakesNoWordAndTheWalkGoesOn) {
  const MipsOp bad = {"odd", "t,q,s", 0x00000000u, 0xFC000000u};
  uint32_t word = 0;
  int rc = 1;
  std::string out = capture_stdout([&] { rc = assemble_row(bad, " a0,a1", 0, word); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "ERROR:  Assembler system error.\n");
  EXPECT_EQ(word, 0x00A40000u) << std::hex << word;  // a1 went to s, not to the bad letter
}

}  // namespace
