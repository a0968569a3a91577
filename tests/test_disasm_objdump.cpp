// The disassembler against GNU objdump (R3000, no aliases, little-endian): over the code of a
// GCC-built program and over a large sample of random words, every word either decodes to the
// same instruction with the same operand values on both sides, or falls into one of the
// difference classes listed below, each of which follows from the instruction table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/mips.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kObjdump = "/usr/bin/mipsel-linux-gnu-objdump";
constexpr const char* kGcc = "/usr/bin/mipsel-linux-gnu-gcc";
constexpr const char* kObjcopy = "/usr/bin/mipsel-linux-gnu-objcopy";

// A temporary folder, removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vek-disasm-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

void write_words(const fs::path& file, const std::vector<uint32_t>& words) {
  std::ofstream f(file, std::ios::binary);
  for (uint32_t w : words) {
    unsigned char b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    f.write(reinterpret_cast<const char*>(b), 4);
  }
}

// One instruction reduced to a comparable form: the mnemonic and the operand values, each
// marked R (general register), C (coprocessor register) or N (number, modulo 2^32).
struct Insn {
  bool decoded = false;
  std::string mnemonic;
  std::vector<std::pair<char, uint32_t>> ops;
};

std::string show(const Insn& in) {
  if (!in.decoded) return "(data)";
  std::ostringstream s;
  s << in.mnemonic;
  for (size_t i = 0; i < in.ops.size(); ++i)
    s << (i ? "," : " ") << in.ops[i].first << std::hex << in.ops[i].second;
  return s.str();
}

bool operator==(const Insn& a, const Insn& b) {
  return a.decoded == b.decoded && a.mnemonic == b.mnemonic && a.ops == b.ops;
}

std::vector<std::string> split_operands(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',' || c == '(' || c == ')' || c == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(base == 16 ? isxdigit((unsigned char)c) : isdigit((unsigned char)c))) return false;
  return true;
}

// Our text, "[xxxx] mnemonic operands", mapped onto objdump's canonical (no-alias) forms.
Insn ours(uint32_t address, uint32_t word) {
  std::string text = disassemble_text(address, word);
  Insn in;
  std::string_view rest = std::string_view(text).substr(7);
  if (rest.starts_with("dw ")) return in;
  in.decoded = true;
  size_t blank = rest.find(' ');
  in.mnemonic = std::string(rest.substr(0, blank));
  for (const std::string& tok : split_operands(rest.substr(blank + 1))) {
    int reg = mips_find_register(tok);
    if (reg >= 0)
      in.ops.push_back({'R', uint32_t(reg)});
    else if (tok[0] == '$' && all_digits(tok.substr(1), 16))
      in.ops.push_back({'N', uint32_t(std::stoul(tok.substr(1), nullptr, 16))});
    else if (tok[0] == 'r' && all_digits(tok.substr(1), 10))
      in.ops.push_back({'C', uint32_t(std::stoul(tok.substr(1)))});
    else
      in.ops.push_back({'?', 0});
  }
  // Our pseudo-instructions as the instructions they stand for.
  const std::pair<char, uint32_t> zero = {'R', 0};
  auto& o = in.ops;
  const std::string m = in.mnemonic;
  if (m == "nop") {
    in.mnemonic = "sll";
    o = {zero, zero, {'N', 0}};
  } else if (m == "li") {
    in.mnemonic = (word >> 26) == 0x09 ? "addiu" : "ori";
    o.insert(o.begin() + 1, zero);
  } else if (m == "move") {
    in.mnemonic = "addu";
    o.push_back(zero);
  } else if (m == "beqz") {
    in.mnemonic = "beq";
    o.insert(o.begin() + 1, zero);
  } else if (m == "bnez") {
    in.mnemonic = "bne";
    o.insert(o.begin() + 1, zero);
  } else if (m == "b") {
    in.mnemonic = "bgez";
    o.insert(o.begin(), zero);
  } else if (m == "bal") {
    in.mnemonic = "bgezal";
    o.insert(o.begin(), zero);
  } else if (m == "neg") {
    in.mnemonic = "sub";
    o.insert(o.begin() + 1, zero);
  } else if (m == "negu") {
    in.mnemonic = "subu";
    o.insert(o.begin() + 1, zero);
  } else if (m == "not") {
    in.mnemonic = "nor";
    o.push_back(zero);
  } else if (m == "breakc")
    in.mnemonic = "break";
  else if (m.starts_with("cop"))
    in.mnemonic = "c" + m.substr(3);
  return in;
}

uint32_t objdump_number(std::string_view tok, bool& ok) {
  bool negative = tok.starts_with("-");
  if (negative) tok.remove_prefix(1);
  uint64_t v = 0;
  ok = true;
  if (tok.starts_with("0x") && all_digits(tok.substr(2), 16))
    v = std::stoull(std::string(tok.substr(2)), nullptr, 16);
  else if (all_digits(tok, 10))
    v = std::stoull(std::string(tok));
  else
    ok = false;
  return negative ? uint32_t(0 - v) : uint32_t(v);
}

// objdump's line for one word, in the same form.
Insn theirs(const std::string& mnemonic, const std::string& operands) {
  Insn in;
  if (mnemonic == ".word") return in;
  in.decoded = true;
  in.mnemonic = mnemonic;
  for (const std::string& tok : split_operands(operands)) {
    int reg = tok == "s8" ? 30 : mips_find_register(tok);
    bool ok = false;
    if (reg >= 0)
      in.ops.push_back({'R', uint32_t(reg)});
    else if (tok == "c1_fir")  // the floating-point unit's control registers 0 and 31
      in.ops.push_back({'C', 0});
    else if (tok == "c1_fcsr")
      in.ops.push_back({'C', 31});
    else if (tok.starts_with("$f") && all_digits(tok.substr(2), 10))
      in.ops.push_back({'C', uint32_t(std::stoul(tok.substr(2)))});
    else if (tok.starts_with("$") && all_digits(tok.substr(1), 10))
      in.ops.push_back({'C', uint32_t(std::stoul(tok.substr(1)))});
    else if (uint32_t v = objdump_number(tok, ok); ok)
      in.ops.push_back({'N', v});
    else
      in.ops.push_back({'?', 0});
  }
  // objdump's own short forms, written out.
  auto& o = in.ops;
  if (mnemonic == "neg" || mnemonic == "negu") {
    in.mnemonic = mnemonic == "neg" ? "sub" : "subu";
    o.insert(o.begin() + 1, {'R', 0});
  }
  if (mnemonic == "jalr" && o.size() == 1) o.insert(o.begin(), {'R', 31});
  if ((mnemonic == "div" || mnemonic == "divu") && o.size() == 3 && o[0] == std::pair<char, uint32_t>{'R', 0})
    o.erase(o.begin());
  return in;
}

struct Line {
  uint32_t word;
  std::string mnemonic, operands;
};

// objdump over a file of little-endian words loaded at base: address -> line.
std::map<uint32_t, Line> objdump_file(const fs::path& file, uint32_t base) {
  char vma[32];
  std::snprintf(vma, sizeof vma, "0x%08x", base);
  std::string out = run(std::string(kObjdump) + " -z -D -b binary -m mips:3000 -EL" +
                        " -M no-aliases,cp0-names=numeric --adjust-vma=" + vma + " '" + file.string() + "'");
  std::map<uint32_t, Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    // "80000000:\t0040f809 \tjalr\tv0"
    size_t colon = text.find(":\t");
    if (colon == std::string::npos) continue;
    std::vector<std::string> f;
    std::string rest = text.substr(colon + 2), cur;
    for (char c : rest) {
      if (c == '\t') {
        f.push_back(cur);
        cur.clear();
      } else
        cur += c;
    }
    f.push_back(cur);
    if (f.size() < 2) continue;
    Line l;
    l.word = uint32_t(std::stoul(f[0], nullptr, 16));
    l.mnemonic = f[1];
    l.operands = f.size() > 2 ? f[2] : "";
    lines[uint32_t(std::stoul(text.substr(0, colon), nullptr, 16))] = l;
  }
  return lines;
}

// The differences that the instruction table explains. Returns the class of a word on which
// the two sides differ, or null when the difference is not explained.
const char* classify(uint32_t address, uint32_t word, const Insn& us, const Insn& them) {
  uint32_t op = word >> 26, funct = word & 63;
  // A jump takes the top four bits of its own address; objdump takes those of the delay slot,
  // which differ only for a jump in the last word of a 256-MB region.
  if (us.decoded && them.decoded && (op == 2 || op == 3) && us.mnemonic == them.mnemonic &&
      (address & 0x0FFFFFFC) == 0x0FFFFFFC && us.ops.size() == 1 && them.ops.size() == 1 &&
      us.ops[0].second == them.ops[0].second - 0x10000000)
    return "jump in the last word of a region: the target keeps the jump's own region";
  // The table has one row for syscall, without a code: a syscall with a code is data to us.
  if (!us.decoded && them.decoded && them.mnemonic == "syscall" && op == 0 && funct == 12)
    return "syscall with a code: objdump shows the code, the table has no row for it";
  // Opcode 0x1D is reserved on the R3000; objdump takes it as jalx of the MIPS16 extension.
  if (!us.decoded && them.decoded && them.mnemonic == "jalx" && op == 0x1D)
    return "jalx: opcode 0x1d is reserved on the R3000, objdump decodes it";
  // sync is a MIPS II instruction that the table carries; objdump's R3000 does not know it.
  if (us.decoded && us.mnemonic == "sync" && !them.decoded)
    return "sync: in the table, not in objdump's R3000";
  // The break code: the table shows bits 6-15 only; objdump shows bits 16-25 and, when bits
  // 6-15 are set, those as a second code.
  if (us.decoded && them.decoded && us.mnemonic == "break" && them.mnemonic == "break") {
    uint32_t low = (word >> 6) & 0x3FF;
    bool ok = us.ops.size() == 1 && us.ops[0] == std::pair<char, uint32_t>{'N', low};
    if (ok) return "break: only the code in bits 6-15 is shown";
    return nullptr;
  }
  // The coprocessor-0 row takes every operation word; the TLB rows behind it never win.
  if (us.decoded && them.decoded && us.mnemonic == "c0" &&
      (them.mnemonic == "tlbr" || them.mnemonic == "tlbwi" || them.mnemonic == "tlbwr" ||
       them.mnemonic == "tlbp") &&
      us.ops.size() == 1 && us.ops[0].second == (word & 0x1FFFFFF))
    return "TLB operations shown as cop0 with the operation number";
  // Coprocessor-1 operations: objdump names the R3010's floating-point operations; to the table
  // they are cop1 with the operation number.
  if (us.decoded && us.mnemonic == "c1" && op == 0x11 && (word & 0x02000000) && us.ops.size() == 1 &&
      us.ops[0] == std::pair<char, uint32_t>{'N', word & 0x1FFFFFF} && them.decoded && them.mnemonic != "c1")
    return "floating-point operations shown as cop1 with the operation number";
  return nullptr;
}

struct Tally {
  std::map<std::string, unsigned> classes;
  std::vector<std::string> unexplained;
  unsigned same = 0, compared = 0;
};

void compare_words(const std::vector<uint32_t>& words, uint32_t base, const fs::path& dir, Tally& tally) {
  fs::path file = dir / "words.bin";
  write_words(file, words);
  std::map<uint32_t, Line> lines = objdump_file(file, base);
  ASSERT_EQ(lines.size(), words.size()) << "objdump gave an unexpected listing";
  for (size_t i = 0; i < words.size(); ++i) {
    uint32_t address = base + uint32_t(4 * i);
    auto it = lines.find(address);
    ASSERT_NE(it, lines.end()) << std::hex << "no objdump line for 0x" << address;
    ASSERT_EQ(it->second.word, words[i]) << std::hex << "objdump read 0x" << address;
    Insn us = ours(address, words[i]);
    Insn them = theirs(it->second.mnemonic, it->second.operands);
    ++tally.compared;
    if (us == them) {
      ++tally.same;
      continue;
    }
    if (const char* c = classify(address, words[i], us, them)) {
      ++tally.classes[c];
      continue;
    }
    if (tally.unexplained.size() < 40) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%08x: %08x  ", address, words[i]);
      tally.unexplained.push_back(buf + disassemble_text(address, words[i]) + "  vs  " + it->second.mnemonic +
                                  " " + it->second.operands + "  [" + show(us) + " | " + show(them) + "]");
    }
  }
}

void report(const Tally& t) {
  std::printf("compared %u words: %u the same\n", t.compared, t.same);
  for (const auto& [name, n] : t.classes) std::printf("  %7u  %s\n", n, name.c_str());
  std::string list;
  for (const std::string& u : t.unexplained) list += "\n  " + u;
  EXPECT_TRUE(t.unexplained.empty()) << "differences not explained by the table:" << list;
}

TEST(DisassemblerAgainstObjdump, RandomWords) {
  if (access(kObjdump, X_OK) != 0) GTEST_SKIP() << kObjdump << " is absent";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::mt19937 rng(20240601);
  Tally tally;
  // A few runs, each loaded at its own base, so that targets are checked in several regions.
  constexpr uint32_t kBases[] = {0x80010000, 0x00000000, 0xBFC00000, 0x1F000000};
  for (uint32_t base : kBases) {
    std::vector<uint32_t> words(50000);
    for (uint32_t& w : words) w = rng();
    compare_words(words, base, dir.path, tally);
  }
  report(tally);
}

// The words of every row with every operand field at its extremes and in between, so that
// the classes are not left to chance.
TEST(DisassemblerAgainstObjdump, EveryRowWithEdgeOperands) {
  if (access(kObjdump, X_OK) != 0) GTEST_SKIP() << kObjdump << " is absent";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  constexpr uint32_t kFill[] = {0x00000000, 0xFFFFFFFF, 0x55555555, 0xAAAAAAAA,
                                0x00008000, 0x00007FFF, 0x03E0F7C0, 0x001F0000};
  std::vector<uint32_t> words;
  for (const MipsOp& op : g_mipsOps)
    for (uint32_t fill : kFill) words.push_back(op.match | (fill & ~op.mask));
  Tally tally;
  compare_words(words, 0x80010000, dir.path, tally);
  report(tally);
}

TEST(DisassemblerAgainstObjdump, JumpsAtTheEndOfARegion) {
  if (access(kObjdump, X_OK) != 0) GTEST_SKIP() << kObjdump << " is absent";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // The words before the last one of the region agree; the last one is the known difference.
  std::vector<uint32_t> words = {0x08000000, 0x0BFFFFFF, 0x0C000001, 0x0C000004};
  Tally tally;
  compare_words(words, 0x8FFFFFF0, dir.path, tally);
  report(tally);
  EXPECT_EQ(tally.same, 3u);
  EXPECT_EQ(tally.classes.size(), 1u);
}

TEST(DisassemblerAgainstObjdump, CompiledProgram) {
  if (access(kObjdump, X_OK) != 0 || access(kGcc, X_OK) != 0 || access(kObjcopy, X_OK) != 0)
    GTEST_SKIP() << "the MIPS cross tools are absent";
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::path src = dir.path / "prog.c", obj = dir.path / "prog.o", bin = dir.path / "prog.bin";
  std::ofstream(src) << R"(
    struct node { struct node* next; short key; unsigned char tag; int value; };
    extern int ext_call(int, int);
    static volatile unsigned* const port = (unsigned*)0x1f801070;
    int table[64];
    int sum_list(struct node* n) { int s = 0; for (; n; n = n->next) s += n->value * n->key; return s; }
    unsigned mix(unsigned a, unsigned b, int sh) {
      return (a << 3) ^ (b >> sh) ^ ((int)a >> 7) ^ (a / (b | 1)) ^ (a % 13u) ^ (unsigned)((long long)a * b >> 32);
    }
    int divide(int a, int b) { return a / b + a % b; }
    int compare(int a, int b) { return (a < b) + ((unsigned)a < (unsigned)b) * 2 + (a == 0) * 4 + (b > 0); }
    int classify(int x) {
      switch (x) { case 0: return ext_call(1, 2); case 1: return 7; case 2: return -9;
                   case 3: return ext_call(x, x); case 5: return 0x12345678; default: return x & 0xff00; }
    }
    void copy_bytes(unsigned char* d, const unsigned char* s, int n) { while (n-- > 0) *d++ = *s++ ^ 0x5a; }
    void poke(void) { *port = *port | 0x8000; table[3] = (short)table[7]; }
    long long wide(long long a, long long b) { return a + b - (a << 1); }
    int recurse(int n) { return n <= 1 ? 1 : n * recurse(n - 1) + ext_call(n, -n); }
  )";
  int status = 0;
  std::string out = run(std::string(kGcc) + " -march=r3000 -mfp32 -O2 -fno-pic -mno-abicalls -c '" +
                            src.string() + "' -o '" + obj.string() + "' 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << out;
  out = run(std::string(kObjcopy) + " -O binary -j .text '" + obj.string() + "' '" + bin.string() + "' 2>&1",
            &status);
  ASSERT_EQ(status, 0) << out;
  std::ifstream f(bin, std::ios::binary);
  std::vector<uint32_t> words;
  unsigned char b[4];
  while (f.read(reinterpret_cast<char*>(b), 4))
    words.push_back(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  ASSERT_GT(words.size(), 50u) << "the compiler made less code than expected";
  Tally tally;
  compare_words(words, 0x80010000, dir.path, tally);
  report(tally);
  // A compiled program is plain code: apart from the break of the division check, every word
  // is the same instruction on both sides.
  for (const auto& [name, n] : tally.classes)
    EXPECT_TRUE(name.starts_with("break")) << "a compiled word fell into: " << name;
}

}  // namespace
