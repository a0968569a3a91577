// CPU benchmark: runs a compute-bound console program in the interpreter for a few seconds
// and prints the speed as "cpu_mips <value> MIPS", then the same with the debug breakpoints
// armed (at addresses the program never reaches) as "cpu_mips_checked", and, when qemu-mipsel
// is installed, the same C code as a MIPS Linux program under it as "cpu_mips_qemu" (counted
// in the console program's instructions). "cpu_mips_devices" is the plain run with the console's
// clock and devices running as the simulator runs programs (slices end at the vertical blank
// and at a root counter's interrupt), and "cpu_devices_ratio" its share of the plain figure;
// "cpu_mips_sound" the same with all 24 sound voices playing looped samples into the reverb,
// and "spu_cost" what that takes off "cpu_mips_devices" (the aim: below 15 %).
// The program is the GCC-built workload of
// cpu_workload.c when it was built; its answer is checked against the same code run natively.
// Without the cross compiler a hand-assembled CRC loop stands in.
//
// Three workloads of ordinary code follow, each built from the same C for the console and for
// qemu-mipsel and run the same way: quicksort (cpu_sort.c), string handling with its own memcpy,
// strlen and strcmp (cpu_strings.c) and Q16 matrix products with 64-bit products (cpu_fixed.c),
// printed as "cpu_<name>_mips", "cpu_<name>_qemu" and "cpu_<name>_qemu_ratio", the interpreter's
// speed as a share of qemu-mipsel's in the same run.
//
// The machine is shared, and other work there only ever slows a run down: each figure is the
// speed that the fastest tenth of the program's runs (a few milliseconds each) reach, so that
// it says what the interpreter does rather than what the neighbours did; the median run of
// each follows as "<name>_median".
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_fixed.c"
#include "bench/cpu_sort.c"
#include "bench/cpu_strings.c"
#include "bench/cpu_workload.c"
#include "sim/board/firmware.h"
#include "sim/console.h"
#include "sim/cpu/memory_access.h"
#include "sim/machine.h"

namespace {

// The speeds of single runs, in MIPS.
struct Rates {
  std::vector<double> runs;
  void add(uint64_t instructions, std::chrono::duration<double> t) {
    if (t.count() > 0) runs.push_back(double(instructions) / t.count() / 1e6);
  }
  // The speed that a share q of the runs fall short of (nearest rank); 0 without runs.
  double quantile(double q) const {
    if (runs.empty()) return 0;
    std::vector<double> v = runs;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
  }
  double fast() const { return quantile(0.9); }
  double median() const { return quantile(0.5); }
};

constexpr uint32_t LOAD_ADDR = 0x80010000;
constexpr uint32_t STACK = 0x801FFFF0;
constexpr uint32_t DONE_CODE = 0x200;

// Fallback: a0 rounds of a bitwise CRC over 256 bytes of RAM at 0x80020000, answer in v0.
const uint32_t kHandLoop[] = {
    0x3C028002,  //     lui   v0, 0x8002        (buffer)
    0x2403FFFF,  //     li    v1, -1            (crc)
    0x3C08EDB8,  //     lui   t0, 0xEDB8
    0x35088320,  //     ori   t0, t0, 0x8320    (polynomial)
    0x24050100,  // r:  li    a1, 256
    0x00403021,  //     move  a2, v0
    0x90C70000,  // b:  lbu   a3, 0(a2)
    0x24090008,  //     li    t1, 8
    0x00671826,  //     xor   v1, v1, a3
    0x306A0001,  // k:  andi  t2, v1, 1
    0x000A5023,  //     negu  t2, t2
    0x010A5024,  //     and   t2, t0, t2
    0x00031842,  //     srl   v1, v1, 1
    0x2529FFFF,  //     addiu t1, t1, -1
    0x1520FFFA,  //     bnez  t1, k
    0x006A1826,  //     xor   v1, v1, t2        (delay slot)
    0x24A5FFFF,  //     addiu a1, a1, -1
    0x14A0FFF4,  //     bnez  a1, b
    0x24C60001,  //     addiu a2, a2, 1         (delay slot)
    0x2484FFFF,  //     addiu a0, a0, -1
    0x1480FFEF,  //     bnez  a0, r
    0x00000000,  //     nop
    0x00601021,  //     move  v0, v1
    0x0000800D,  //     break 0, 0x200
};

struct Program {
  std::vector<uint8_t> bytes;
  bool native;                // a GCC-built workload, whose answer can be checked
  uint32_t rounds;            // its argument
  uint32_t (*run)(uint32_t);  // the same code, natively
  std::string linux;          // the same code as a MIPS Linux program; empty when not built
};

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// The workload called name (cpu_<name>.c), when the cross compiler built it.
Program load_workload(const char* name, uint32_t rounds, uint32_t (*run)(uint32_t)) {
  Program p{{}, true, rounds, run, {}};
#ifdef VEK_BENCH_CPU_PROGRAM_DIR
  std::string base = std::string(VEK_BENCH_CPU_PROGRAM_DIR) + "/cpu_" + name;
  p.bytes = read_file(base + ".bin");
  p.linux = base + "_linux";
#else
  (void)name;
#endif
  return p;
}

Program load_program() {
  Program p = load_workload("workload", 4, wl_run);
  if (!p.bytes.empty()) return p;
  p = Program{{}, false, 200, nullptr, {}};
  for (uint32_t w : kHandLoop)
    for (int i = 0; i < 4; i++) p.bytes.push_back(uint8_t(w >> (8 * i)));
  return p;
}

// Runs the program again and again for about seconds; no runs on a wrong one.
Rates measure(Memory& mem, const Program& prog, double seconds, bool armed, uint64_t* perRun) {
  const uint32_t rounds = prog.rounds;
  const uint32_t expected = prog.native ? prog.run(rounds) : 0;
  Cpu cpu;
  uint64_t total = 0;
  std::chrono::duration<double> spent{0};
  int runs = 0;
  Rates rates;
  while (spent.count() < seconds) {
    cpu = {};
    cpu.r[4] = rounds;
    cpu.r[29] = STACK;
    if (armed) {  // every breakpoint, none of them ever hit
      cpu.cop0[COP0_DCIC] = 0xEF800000;
      cpu.cop0[COP0_BPC] = 0x00000040;
      cpu.cop0[COP0_BPCM] = 0xFFFFFFFF;
      cpu.cop0[COP0_BDA] = 0x1F000040;
      cpu.cop0[COP0_BDAM] = 0xFFFFFFFF;
    }
    cpu_start(cpu, LOAD_ADDR);
    auto t0 = std::chrono::steady_clock::now();
    StopInfo s = cpu_run(cpu, mem, ~uint64_t(0));
    auto took = std::chrono::steady_clock::now() - t0;
    spent += took;
    if (s.kind != StopKind::Break || s.code != DONE_CODE) {
      std::printf("bench_cpu: the program stopped at %08x (kind %d, code %x)\n", s.pc, int(s.kind), s.code);
      return {};
    }
    if (prog.native && cpu.r[2] != expected) {
      std::printf("bench_cpu: wrong answer %08x, expected %08x\n", cpu.r[2], expected);
      return {};
    }
    total += cpu.instructions;
    rates.add(cpu.instructions, took);
    runs++;
  }
  *perRun = total / uint64_t(runs);
  std::fprintf(stderr, "%s program%s, %d runs, %llu instructions in %.2f s\n",
               prog.native ? "GCC-built" : "hand-assembled", armed ? " with breakpoints armed" : "", runs,
               (unsigned long long)total, spent.count());
  return rates;
}

// All 24 voices keyed on, each looping a sample of four ADPCM blocks at its own pitch, held at
// a sustain level, panned, and sent to the reverb (a work area of 8 KiB with the documented
// "Studio Small" settings).
void start_voices(Memory& m) {
  auto w16 = [&](uint32_t a, uint16_t v) { mem_write16(m, a, v); };
  Spu& spu = m.dev.spu;
  for (uint32_t b = 0; b < 4; b++) {
    uint8_t* blk = spu.ram.data() + 0x1000 + 16 * b;
    blk[0] = uint8_t((b % 5) << 4 | (b + 2));
    blk[1] = b == 0 ? 4 : b == 3 ? 3 : 0;  // loop start, then end with repeat
    for (int i = 2; i < 16; i++) blk[i] = uint8_t(0x37 * (i + b) + 0x1F);
  }
  const uint16_t studio[32] = {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00,
                               0x5280, 0x4EC0, 0x03E4, 0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266,
                               0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135, 0x01D2, 0x00B7,
                               0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000};
  for (int i = 0; i < 32; i++) w16(0x1F801DC0 + 2 * i, studio[i]);
  w16(0x1F801DA2, (0x80000 - 0x2000) / 8);
  w16(0x1F801D80, 0x3FFF);
  w16(0x1F801D82, 0x3FFF);
  w16(0x1F801D84, 0x2000);
  w16(0x1F801D86, 0x2000);
  for (uint32_t n = 0; n < 24; n++) {
    uint32_t v = 0x1F801C00 + 16 * n;
    w16(v + 0, uint16_t(0x0400 + 0x40 * n));
    w16(v + 2, uint16_t(0x0A00 - 0x40 * n));
    w16(v + 4, uint16_t(0x0800 + 0x111 * n));
    w16(v + 6, 0x1000 / 8);
    w16(v + 8, 0x0A89);  // attack and decay of a few milliseconds, sustain level 10/16
    w16(v + 10, 0x9FC0 | 20);
  }
  w16(0x1F801D98, 0xFFFF);
  w16(0x1F801D9A, 0x00FF);
  w16(0x1F801DAA, 0xC080);  // on, unmuted, reverb writes
  w16(0x1F801D88, 0xFFFF);
  w16(0x1F801D8A, 0x00FF);
}

// The plain run again with the clock and the devices (and the sound voices playing); no runs on
// a wrong one.
Rates measure_devices(const Memory& mem, const Program& prog, double seconds, bool sound) {
  const uint32_t rounds = prog.rounds;
  const uint32_t expected = prog.native ? prog.run(rounds) : 0;
  auto con = std::make_unique<Console>();
  con->mem.ram = mem.ram;
  mem_code_forget(con->mem);
  dev_reset(con->mem.dev, false);
  con->mem.dev.irq.mask = 0x7FF;
  mem_write32(con->mem, 0x1F801128, 0x1000);  // counter 2: target
  mem_write32(con->mem, 0x1F801124, 0x0258);  // reset at it, repeat, CPU clock / 8
  if (sound) start_voices(con->mem);
  Rates rates;
  std::chrono::duration<double> spent{0};
  while (spent.count() < seconds) {
    Cpu& c = con->cpu;
    c = {};
    c.r[4] = rounds;
    c.r[29] = STACK;
    cpu_start(c, LOAD_ADDR);
    auto t0 = std::chrono::steady_clock::now();
    StopInfo s;
    uint64_t ran;
    do {
      s = fw_cpu_slice(*con, ~uint64_t(0), &ran);
      con->mem.dev.irq.stat = 0;  // acknowledged, as a handler would
    } while (s.kind == StopKind::None);
    auto took = std::chrono::steady_clock::now() - t0;
    spent += took;
    if (s.kind != StopKind::Break || s.code != DONE_CODE || (prog.native && c.r[2] != expected)) {
      std::printf("bench_cpu: with the devices the program stopped at %08x (kind %d, code %x)\n", s.pc,
                  int(s.kind), s.code);
      return {};
    }
    rates.add(c.instructions, took);
  }
  return rates;
}

// The same C code under qemu-mipsel, in MIPS of the console program's instruction count, one
// rate for each invocation of about a fifth of seconds; no runs when qemu-mipsel or the
// program is missing.
Rates measure_qemu(const Program& prog, uint64_t perRun, double seconds) {
  Rates rates;
  if (prog.linux.empty() || std::system("command -v qemu-mipsel >/dev/null 2>&1") != 0) return rates;
  if (FILE* f = std::fopen(prog.linux.c_str(), "rb"))
    std::fclose(f);
  else
    return rates;
  int runs = 50;
  double spent = 0;
  while (spent < seconds) {
    std::string cmd =
        "qemu-mipsel " + prog.linux + " " + std::to_string(runs) + " " + std::to_string(prog.rounds);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return rates;
    double t = 0;
    unsigned answer = 0;
    int got = std::fscanf(p, "%lf %x", &t, &answer);
    pclose(p);
    if (got != 2 || t <= 0) return rates;
    if (t >= seconds / 5 || runs > (1 << 24)) {
      rates.add(perRun * uint64_t(runs), std::chrono::duration<double>(t));
      spent += t;
    } else {
      runs = int(runs * (seconds / 5 * 1.2 / t)) + 1;
    }
  }
  return rates;
}

void print(const char* name, const Rates& r) {
  std::printf("%s %.1f MIPS\n", name, r.fast());
  std::printf("%s_median %.1f MIPS\n", name, r.median());
}

// An ordinary-code workload: its speed, qemu-mipsel's on the same C, and the share.
void run_workload(const char* name, uint32_t rounds, uint32_t (*run)(uint32_t), double seconds) {
  Program prog = load_workload(name, rounds, run);
  if (prog.bytes.empty()) return;
  auto mem = std::make_unique<Memory>();
  for (size_t i = 0; i < prog.bytes.size(); i++) mem_write8(*mem, LOAD_ADDR + uint32_t(i), prog.bytes[i]);
  uint64_t perRun = 0;
  Rates own = measure(*mem, prog, seconds, false, &perRun);
  if (own.runs.empty()) return;
  std::string figure = std::string("cpu_") + name;
  print((figure + "_mips").c_str(), own);
  Rates q = measure_qemu(prog, perRun, seconds);
  if (q.runs.empty()) return;
  print((figure + "_qemu").c_str(), q);
  std::printf("%s_qemu_ratio %.2f x\n", figure.c_str(), own.fast() / q.fast());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // A second argument runs one part alone, to profile it: an ordinary-code workload (sort,
  // strings, fixed) or the devices' run (devices).
  const std::string only = argc > 2 ? argv[2] : "";
  if (only == "sort") run_workload("sort", 4, sort_run, seconds);
  if (only == "strings") run_workload("strings", 8, str_run, seconds);
  if (only == "fixed") run_workload("fixed", 4, fix_run, seconds);
  auto mem = std::make_unique<Memory>();
  Program prog = load_program();
  for (size_t i = 0; i < prog.bytes.size(); i++) mem_write8(*mem, LOAD_ADDR + uint32_t(i), prog.bytes[i]);
  if (only == "devices") print("cpu_mips_devices", measure_devices(*mem, prog, seconds, false));
  if (!only.empty()) return 0;
  uint64_t perRun = 0;
  Rates plain = measure(*mem, prog, seconds, false, &perRun);
  if (plain.runs.empty()) return 1;
  print("cpu_mips", plain);
  Rates clocked = measure_devices(*mem, prog, seconds, false);
  if (clocked.runs.empty()) return 1;
  print("cpu_mips_devices", clocked);
  std::printf("cpu_devices_ratio %.1f %%\n", 100.0 * clocked.fast() / plain.fast());
  Rates sound = measure_devices(*mem, prog, seconds, true);
  if (sound.runs.empty()) return 1;
  print("cpu_mips_sound", sound);
  std::printf("spu_cost %.1f %%\n", 100.0 * (1 - sound.fast() / clocked.fast()));
  Rates checked = measure(*mem, prog, seconds, true, &perRun);
  if (checked.runs.empty()) return 1;
  print("cpu_mips_checked", checked);
  if (prog.native) {
    Rates q = measure_qemu(prog, perRun, seconds);
    if (!q.runs.empty()) {
      print("cpu_mips_qemu", q);
      std::printf("cpu_mips_qemu_ratio %.2f x\n", plain.fast() / q.fast());
    }
  }
  run_workload("sort", 4, sort_run, seconds);
  run_workload("strings", 8, str_run, seconds);
  run_workload("fixed", 4, fix_run, seconds);
  return 0;
}
