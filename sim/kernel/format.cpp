// The kernel's printf formatting over console memory: the format and its %s texts read in
// place from RAM, numbers formatted here with the C library's rules for flags, width and
// precision, every byte looked at counted as the work it stands for.
#include <algorithm>
#include <cstring>

#include "sim/console.h"
#include "sim/cpu/memory_access.h"
#include "sim/hw/memspan.h"
#include "sim/kernel/calls.h"
#include "sim/kernel/kernel.h"

namespace {

// Widths and precisions beyond this are taken as this, so that a bad format cannot make the
// simulator build gigabytes of padding.
constexpr int MAX_FIELD = 4096;
// Text one printf call produces at most: a format of many %s over long texts would otherwise
// build more than the host's memory holds. Formatting ends there.
constexpr size_t MAX_OUTPUT = RAM_SIZE;

enum : unsigned { F_MINUS = 1, F_PLUS = 2, F_SPACE = 4, F_HASH = 8, F_ZERO = 16 };

// A conversion's flags, width and precision as printf's own format takes them (-1: none).
struct Spec {
  unsigned flags = 0;
  int width = -1, prec = -1;
};

unsigned flag_bit(char f) {
  switch (f) {
    case '-':
      return F_MINUS;
    case '+':
      return F_PLUS;
    case ' ':
      return F_SPACE;
    case '#':
      return F_HASH;
    default:
      return F_ZERO;
  }
}

// The format's bytes: those in RAM straight from there, the rest (past RAM's end, or a format
// elsewhere) byte by byte. Each look counts one byte of work (those in RAM in `looks`, added
// to the kernel's count at the end).
struct Format {
  KernelCtx& k;
  uint32_t base;
  const uint8_t* ram = nullptr;
  uint32_t inRam = 0;  // bytes from base on that lie in RAM without wrapping
  mutable uint64_t looks = 0;
  Format(KernelCtx& kc, uint32_t at) : k(kc), base(at) {
    if (mem_is_ram(at)) {
      ram = k.mem.ram.data() + mem_ram_offset(at);
      inRam = RAM_SIZE - mem_ram_offset(at);
    }
  }
  char operator()(uint32_t i) const {
    if (i >= inRam) return char(kread8(k, base + i));
    looks++;
    return char(ram[i]);
  }
};

// Reads flags and width (a number or *) in any order ("%2-d" as "%-2d": the console's printf
// takes a flag after the width; a '0' among the width's digits is one of them, elsewhere the
// flag), then precision and the length letters, from i on.
template <class Arg>
Spec parse_spec(const Format& fc, uint32_t& i, unsigned& next, const Arg& arg) {
  Spec sp;
  bool inWidth = false;
  for (;; i++) {
    char f = fc(i);
    if (f == '-' || f == '+' || f == ' ' || f == '#' || (f == '0' && !inWidth)) {
      sp.flags |= flag_bit(f);
      inWidth = false;
    } else if (f >= '0' && f <= '9') {
      sp.width = std::min((inWidth ? sp.width : 0) * 10 + (f - '0'), MAX_FIELD);
      inWidth = true;
    } else if (f == '*') {
      int32_t w = int32_t(arg(next++));
      if (w < 0) {
        sp.flags |= F_MINUS;
        w = w == INT32_MIN ? MAX_FIELD : -w;
      }
      sp.width = w;
      inWidth = false;
    } else {
      break;
    }
  }
  if (fc(i) == '.') {
    i++;
    sp.prec = 0;
    if (fc(i) == '*') {
      int32_t p = int32_t(arg(next++));
      i++;
      sp.prec = p < 0 ? -1 : p;
    } else {
      for (; fc(i) >= '0' && fc(i) <= '9'; i++) sp.prec = std::min(sp.prec * 10 + (fc(i) - '0'), MAX_FIELD);
    }
  }
  sp.width = std::min(sp.width, MAX_FIELD);
  sp.prec = std::min(sp.prec, MAX_FIELD);
  while (fc(i) == 'l' || fc(i) == 'h') i++;  // long is 32 bits, as int is
  return sp;
}

// Pads to the field's width: spaces before (or after, with '-') the whole.
void append_field(std::string& out, const Spec& sp, const char* text, size_t len) {
  const size_t pad = sp.width > int(len) ? size_t(sp.width) - len : 0;
  if (pad && !(sp.flags & F_MINUS)) out.append(pad, ' ');
  out.append(text, len);
  if (pad && (sp.flags & F_MINUS)) out.append(pad, ' ');
}

// An integer conversion (d, u, o, x, X; p is x with '#') as the C library prints it: the sign
// or blank of a signed one, the precision's minimum of digits (none for 0 at precision 0), '#'
// making an octal number start with 0 and a nonzero hex one with 0x, the '0' flag padding
// after those unless '-' or a precision is given.
void append_number(std::string& out, const Spec& sp, char conv, uint32_t bits) {
  const bool isSigned = conv == 'd';
  const bool negative = isSigned && int32_t(bits) < 0;
  const uint32_t v = negative ? 0u - bits : bits;
  const unsigned base = conv == 'o' ? 8 : conv == 'x' || conv == 'X' ? 16 : 10;
  const char* digitsOf = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[16];
  int nd = 0;
  // Lowest first; the powers of two by shifts, ten by a constant the compiler multiplies by.
  if (base == 10)
    for (uint32_t x = v; x; x /= 10) digits[nd++] = char('0' + x % 10);
  else
    for (uint32_t x = v, sh = base == 16 ? 4 : 3; x; x >>= sh) digits[nd++] = digitsOf[x & (base - 1)];
  const int prec = sp.prec < 0 ? 1 : sp.prec;
  int zeros = prec > nd ? prec - nd : 0;
  if (base == 8 && (sp.flags & F_HASH) && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
  char prefix[2];
  int np = 0;
  if (negative)
    prefix[np++] = '-';
  else if (isSigned && (sp.flags & F_PLUS))
    prefix[np++] = '+';
  else if (isSigned && (sp.flags & F_SPACE))
    prefix[np++] = ' ';
  if (base == 16 && (sp.flags & F_HASH) && v) {
    prefix[np++] = '0';
    prefix[np++] = conv;
  }
  const int body = np + zeros + nd;
  int pad = sp.width > body ? sp.width - body : 0;
  if ((sp.flags & F_ZERO) && !(sp.flags & F_MINUS) && sp.prec < 0) {
    zeros += pad;
    pad = 0;
  }
  // Built in one piece (at most a field of MAX_FIELD and a precision of MAX_FIELD).
  char text[2 * MAX_FIELD + 16];
  char* t = text;
  if (!(sp.flags & F_MINUS)) t = std::fill_n(t, pad, ' ');
  t = std::copy_n(prefix, np, t);
  t = std::fill_n(t, zeros, '0');
  for (int d = nd; d-- > 0;) *t++ = digits[d];
  if (sp.flags & F_MINUS) t = std::fill_n(t, pad, ' ');
  out.append(text, size_t(t - text));
}

// Appends the formatted text; arg(i) gives the i-th argument after the format.
template <class Arg>
void format_into(Console& con, uint32_t fmtAddr, const Arg& arg, std::string& out) {
  KernelCtx k{con.cpu, con.mem, con.kernel.st, con};
  const Format fc(k, fmtAddr);
  const size_t start = out.size();
  auto made = [&] { return out.size() - start; };
  unsigned next = 0;
  uint32_t i = 0;
  while (i < KERNEL_MAX_STRING && made() < MAX_OUTPUT) {
    // A run of plain characters in RAM, taken whole: the same work as one look at each.
    if (i < fc.inRam) {
      const uint32_t end =
          uint32_t(std::min<uint64_t>({fc.inRam, KERNEL_MAX_STRING, i + (MAX_OUTPUT - made())}));
      uint32_t j = i;
      while (j < end && fc.ram[j] != '%' && fc.ram[j]) j++;
      if (j > i) {
        out.append(reinterpret_cast<const char*>(fc.ram + i), j - i);
        fc.looks += j - i;
        i = j;
        continue;
      }
    }
    char c = fc(i++);
    if (!c) break;
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    Spec sp = parse_spec(fc, i, next, arg);
    char conv = fc(i);
    if (!conv) break;
    i++;
    switch (conv) {
      case 'd':
      case 'i':
        append_number(out, sp, 'd', arg(next++));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        append_number(out, sp, conv, arg(next++));
        break;
      case 'p':  // as %#x: the address with its 0x
        sp.flags |= F_HASH;
        append_number(out, sp, 'x', arg(next++));
        break;
      case 'c': {
        const char ch = char(uint8_t(arg(next++)));
        append_field(out, sp, &ch, 1);
        break;
      }
      case 's': {
        uint32_t addr = arg(next++);
        size_t room = MAX_OUTPUT - std::min(made(), MAX_OUTPUT);
        // Straight into the output, the padding put beside it after.
        const size_t at = out.size();
        kread_append(k, addr, uint32_t(sp.prec >= 0 && size_t(sp.prec) < room ? size_t(sp.prec) : room), out);
        const size_t len = out.size() - at;
        if (sp.width > int(len))
          out.insert((sp.flags & F_MINUS) ? out.size() : at, size_t(sp.width) - len, ' ');
        break;
      }
      case '%':
        out.push_back('%');
        break;
      default:
        // An unknown conversion is printed as it stands.
        out.push_back('%');
        out.push_back(conv);
        break;
    }
  }
  if (made() > MAX_OUTPUT) out.resize(start + MAX_OUTPUT);
  k.st.work += fc.looks;
}

}  // namespace

void kread_append(KernelCtx& k, uint32_t a, uint32_t max, std::string& s) {
  uint32_t i = 0;
  while (i < max) {
    if (mem_is_ram(a + i)) {
      // RAM gives nothing but its bytes: taken in place up to the terminator, the work counted
      // as the byte reads up to it would count it.
      const uint32_t off = mem_ram_offset(a + i);
      const uint32_t n = std::min(RAM_SIZE - off, max - i);
      const uint8_t* p = k.mem.ram.data() + off;
      const auto* end = static_cast<const uint8_t*>(memchr(p, 0, n));
      const uint32_t text = end ? uint32_t(end - p) : n;
      s.append(reinterpret_cast<const char*>(p), text);
      k.st.work += text + (end ? 1 : 0);
      if (end) break;
      i += n;
      continue;
    }
    uint8_t c = kread8(k, a + i);
    if (!c) break;
    s.push_back(char(c));
    i++;
  }
}

std::string kernel_format(Console& con, uint32_t fmtAddr, const std::function<uint32_t(unsigned)>& arg) {
  std::string out;
  format_into(con, fmtAddr, arg, out);
  return out;
}

void kernel_printf_into(Console& con, std::string& out) {
  KernelCtx k{con.cpu, con.mem, con.kernel.st, con};
  // Stack arguments of printf: the first after the format is a1.
  format_into(
      con, kernel_arg(k, 0), [&k](unsigned i) { return kernel_arg(k, i + 1); }, out);
}
