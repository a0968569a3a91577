// Every row of the instruction table through the assembler: assembled with representative
// operands, disassembled and assembled back, and compared with GNU as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/mips.h"
#include "tests/support/capture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kBase = 0x80010000;

int row_of(const MipsOp* op) { return op ? int(op - g_mipsOps.data() + 1) : 0; }

// Representative operands, in our syntax and in GNU syntax: s t d i o b a r c C G.
struct Operands {
  const char* ours[11];
  const char* gas[11];
};
constexpr const char kLetters[] = "stdiobarcCG";
constexpr Operands kOperands[] = {
    // Branches go back to kBase, jumps to a fixed target in the same region.
    {{"a1", "a2", "a3", "1234", "fff8", "80010000", "80012340", "1f", "7", "123456", "12"},
     {"$a1", "$a2", "$a3", "0x1234", "-8", "start", "0x80012340", "0x1f", "7", "0x123456", "$12"}},
    // The extremes of each field; branches go forward. (gas refuses ra as the source of the
    // linking branches, so ra stands in rd here.)
    {{"fp", "zero", "ra", "ffff", "7fff", "80011000", "8ffffffc", "0", "3ff", "1ffffff", "31"},
     {"$fp", "$zero", "$ra", "0xffff", "32767", "start+0x1000", "0x8ffffffc", "0", "0x3ff", "0x1ffffff",
      "$31"}},
};

const char* operand(const Operands& v, char letter, bool gas) {
  size_t k = std::string_view(kLetters).find(letter);
  return gas ? v.gas[k] : v.ours[k];
}

// The line of a row in our syntax.
std::string our_line(const MipsOp& op, const Operands& v = kOperands[0]) {
  std::string line = op.mnemonic;
  const char* sep = " ";
  for (const char* f = op.operands; *f; ++f) {
    if (*f == '(') {
      line += "(";
      sep = "";
      continue;
    }
    if (*f == ')') {
      line += ")";
      continue;
    }
    if (*f == ',') {
      sep = ",";
      continue;
    }
    line += sep;
    line += operand(v, *f, false);
    sep = "";
  }
  return line;
}

uint32_t assemble_ok(const std::string& line, uint32_t address) {
  uint32_t word = 0;
  int rc = 1;
  std::string out = capture_stdout([&] { rc = assemble_line(line.c_str(), address, word); });
  EXPECT_EQ(rc, 0) << "'" << line << "': " << out;
  return word;
}

// The disassembler's text without the byte characters, as a line the assembler takes.
std::string as_line(uint32_t address, uint32_t word) { return disassemble_text(address, word).substr(7); }

// Coprocessor registers are shown as rN but typed as a bare decimal number.
std::string retype_coprocessor_registers(std::string line) {
  for (size_t i = 1; i + 1 < line.size(); ++i)
    if (line[i] == 'r' && (line[i - 1] == ',' || line[i - 1] == ' ') && isdigit((unsigned char)line[i + 1]))
      line.erase(i, 1);
  return line;
}

TEST(AssemblerRows, EveryRowAssemblesAndComesBack) {
  for (const Operands& v : kOperands) {
    const bool first = &v == &kOperands[0];
    for (size_t i = 0; i < g_mipsOps.size(); ++i) {
      const MipsOp& op = g_mipsOps[i];
      const int row = int(i + 1);
      const std::string line = our_line(op, v);
      const uint32_t address = kBase + 4 * uint32_t(i);
      const uint32_t word = assemble_ok(line, address);
      // "li" always takes row 2; its row 3 serves the disassembler alone.
      const int assembled_row = row == 3 ? 2 : row;
      const MipsOp& want = g_mipsOps[assembled_row - 1];
      EXPECT_EQ(word & want.mask, want.match) << "row " << row << " '" << line << "'";
      // What the disassembler shows: the first fitting row, which with the first operands is
      // the row itself but for break (every break word is breakc) and the TLB rows (their
      // words fall under cop0). With rt = zero among the second operands some rows show as
      // their pseudo-instructions; the shadowing is checked form by form below.
      if (first) {
        int shown_row = assembled_row;
        if (row == 36) shown_row = 9;
        if (row >= 107 && row <= 110) shown_row = 41;
        EXPECT_EQ(row_of(mips_find_word(word)), shown_row) << "row " << row << " '" << line << "'";
      }
      // And back: the text, typed again at the same address, gives the same word; but for the
      // break code, which is shown from other bits than it was put in, so it comes back as 0.
      const std::string back = retype_coprocessor_registers(as_line(address, word));
      const uint32_t expect_back = row == 9 ? 0x0000000Du : word;
      EXPECT_EQ(assemble_ok(back, address), expect_back)
          << "row " << row << " '" << line << "' -> '" << back << "'";
    }
  }
}

// The forms where the text of a word does not lead back to that word or shows another row.
TEST(AssemblerRows, ShadowedAndAsymmetricForms) {
  struct Case {
    const char* line;
    uint32_t word;      // what the line assembles to
    const char* shown;  // what the disassembler shows for it
    uint32_t back;      // what the shown text assembles to, typed as it stands
  };
  constexpr Case cases[] = {
      // The pseudo-instructions of rows 1-12 win over the rows they overlap, and stand for the
      // same words.
      {"sll zero,zero,0", 0x00000000, "nop ", 0x00000000},
      {"addiu a0,zero,5", 0x24040005, "li a0,$5", 0x24040005},
      {"addiu a0,zero,fffb", 0x2404FFFB, "li a0,$fffffffb", 0x2404FFFB},
      {"addu v0,a0,zero", 0x00801021, "move v0,a0", 0x00801021},
      {"beq a0,zero,80010010", 0x10800003, "beqz a0,$80010010", 0x10800003},
      {"bgez zero,80010010", 0x04010003, "b $80010010", 0x04010003},
      {"bgezal zero,80010010", 0x04110003, "bal $80010010", 0x04110003},
      {"bne a0,zero,80010010", 0x14800003, "bnez a0,$80010010", 0x14800003},
      {"sub v0,zero,a0", 0x00041022, "neg v0,a0", 0x00041022},
      {"subu v0,zero,a0", 0x00041023, "negu v0,a0", 0x00041023},
      {"nor ra,a3,zero", 0x00E0F827, "not ra,a3", 0x00E0F827},
      // ori from zero is shown as li (row 3), which assembles as addiu (row 2): the value is
      // the same below 0x8000, sign-extended from there on.
      {"ori a0,zero,5", 0x34040005, "li a0,$5", 0x24040005},
      {"ori a0,zero,8000", 0x34048000, "li a0,$8000", 0x24048000},
      // break codes go into bits 16-25 but are shown from bits 6-15.
      {"break", 0x0000000D, "breakc $0", 0x0000000D},
      {"breakc 7", 0x0007000D, "breakc $0", 0x0000000D},
      // The TLB rows are reached by the assembler alone; cop0 with the number is the same word.
      {"tlbp", 0x42000008, "cop0 $8", 0x42000008},
      {"tlbr", 0x42000001, "cop0 $1", 0x42000001},
      {"tlbwi", 0x42000002, "cop0 $2", 0x42000002},
      {"tlbwr", 0x42000006, "cop0 $6", 0x42000006},
      // Coprocessor registers are shown as rN, which the assembler reads as 0.
      {"mfc0 v0,12", 0x40026000, "mfc0 v0,r12", 0x40020000},
      {"lwc2 12,4(a0)", 0xC88C0004, "lwc2 r12,$4(a0)", 0xC8800004},
  };
  for (const Case& c : cases) {
    uint32_t word = assemble_ok(c.line, kBase);
    EXPECT_EQ(word, c.word) << std::hex << "'" << c.line << "': 0x" << word;
    std::string shown = as_line(kBase, word);
    EXPECT_EQ(shown, c.shown) << "'" << c.line << "'";
    uint32_t back = assemble_ok(shown, kBase);
    EXPECT_EQ(back, c.back) << std::hex << "'" << shown << "': 0x" << back;
  }
}

// ---- GNU as -------------------------------------------------------------------------------

constexpr const char* kAs = "/usr/bin/mipsel-linux-gnu-as";
constexpr const char* kLd = "/usr/bin/mipsel-linux-gnu-ld";
constexpr const char* kObjcopy = "/usr/bin/mipsel-linux-gnu-objcopy";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vek-asm-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = pclose(p);
  return out;
}

// The same line in GNU syntax: the pseudo-instructions written as the instructions they
// stand for (gas would expand its own macros differently or not at all), registers with '$',
// numbers in C notation, branches to the label at kBase.
std::string gas_line(const MipsOp& op, const Operands& v = kOperands[0]) {
  static const std::map<std::string_view, std::string_view> kCanonical = {
      {"li", "addiu %t,$zero,%o"},
      {"move", "addu %d,%s,$zero"},
      {"beqz", "beq %s,$zero,%b"},
      {"bnez", "bne %s,$zero,%b"},
      {"b", "bgez $zero,%b"},
      {"bal", "bgezal $zero,%b"},
      {"breakc", "break %c"},
      {"neg", "sub %d,$zero,%t"},
      {"negu", "subu %d,$zero,%t"},
      {"not", "nor %d,%s,$zero"},
      {"div", "div $zero,%s,%t"},
      {"divu", "divu $zero,%s,%t"},
      {"cop0", "c0 %C"},
      {"cop1", "c1 %C"},
      {"cop2", "c2 %C"},
      {"cop3", "c3 %C"},
      {"sync", ".set push\n.set mips2\nsync\n.set pop"},  // MIPS II, not in gas's R3000
  };
  std::string form;
  if (auto it = kCanonical.find(op.mnemonic); it != kCanonical.end()) {
    form = it->second;
  } else {
    form = op.mnemonic;
    const char* sep = " ";
    for (const char* f = op.operands; *f; ++f) {
      if (*f == ',' || *f == '(' || *f == ')') {
        form += *f;
        sep = "";
        continue;
      }
      form += sep;
      form += '%';
      form += *f;
      sep = "";
    }
  }
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '%' && i + 1 < form.size())
      out += operand(v, form[++i], true);
    else
      out += form[i];
  }
  return out;
}

TEST(AssemblerRows, SameWordsAsGnuAs) {
  if (access(kAs, X_OK) != 0 || access(kLd, X_OK) != 0 || access(kObjcopy, X_OK) != 0)
    GTEST_SKIP() << kAs << " (or ld, objcopy) is absent";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // One line per row and set of operands, each at its own address; row 3 is left out because
  // the assembler never makes its encoding ("li" is always row 2).
  struct Line {
    const MipsOp* op;
    const Operands* v;
  };
  std::vector<Line> rows;
  std::string source = ".set noreorder\n.set noat\n.set nomacro\n.text\nstart:\n";
  for (const Operands& v : kOperands)
    for (const MipsOp& op : g_mipsOps) {
      if (row_of(&op) == 3) continue;
      rows.push_back({&op, &v});
      source += gas_line(op, v) + "\n";
    }
  fs::path src = dir.path / "rows.s", obj = dir.path / "rows.o", elf = dir.path / "rows.elf",
           bin = dir.path / "rows.bin";
  std::ofstream(src) << source;
  int status = 0;
  std::string out = run(
      std::string(kAs) + " -march=r3000 -mfp32 -EL -o '" + obj.string() + "' '" + src.string() + "'", status);
  ASSERT_EQ(status, 0) << out << "\n" << source;
  char text[32];
  std::snprintf(text, sizeof text, "-Ttext=0x%08x", kBase);
  out = run(std::string(kLd) + " -EL -e start " + text + " -o '" + elf.string() + "' '" + obj.string() + "'",
            status);
  ASSERT_EQ(status, 0) << out;
  out = run(std::string(kObjcopy) + " -O binary -j .text '" + elf.string() + "' '" + bin.string() + "'",
            status);
  ASSERT_EQ(status, 0) << out;

  std::ifstream f(bin, std::ios::binary);
  std::vector<uint32_t> gas;
  unsigned char b[4];
  while (f.read(reinterpret_cast<char*>(b), 4))
    gas.push_back(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  // gas pads the section to its alignment with zero words.
  ASSERT_GE(gas.size(), rows.size()) << "gas made fewer words than lines";
  for (size_t i = rows.size(); i < gas.size(); ++i) EXPECT_EQ(gas[i], 0u) << "padding word " << i;
  for (size_t i = 0; i < rows.size(); ++i) {
    uint32_t address = kBase + 4 * uint32_t(i);
    std::string line = our_line(*rows[i].op, *rows[i].v);
    uint32_t ours = assemble_ok(line, address);
    EXPECT_EQ(ours, gas[i]) << "row " << row_of(rows[i].op) << " '" << line << "' vs '"
                            << gas_line(*rows[i].op, *rows[i].v) << "'" << std::hex << ": 0x" << ours
                            << " vs 0x" << gas[i];
  }
}

}  // namespace
