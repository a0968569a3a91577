// The console's snapshot: every block of its state in one order (walk), written into bytes and
// read back by the same walk, behind a header with the format's version and a hash of the
// blocks' sizes. Blocks are copied whole, so every device's state must be trivially copyable
// (the rule for Devices); the few parts that are not (the stream's queue) are written
// explicitly, and the layout checks below fail the build when a member is added that the walk
// does not know.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "sim/console.h"

namespace {

// The size a struct of these members, in this order, has.
template <class... T>
constexpr size_t layout() {
  size_t off = 0, align = 1;
  ((off = (off + alignof(T) - 1) / alignof(T) * alignof(T) + sizeof(T), align = std::max(align, alignof(T))),
   ...);
  return (off + align - 1) / align * align;
}

// Console, Memory and LinkStream member by member: a new member fails these until walk takes it
// (or, for host-side things that are no console state, until it says why it leaves them out).
static_assert(sizeof(Console) == layout<Memory, Cpu, LinkStream, Firmware, Kernel>(),
              "Console has a member the snapshot does not know: add it to walk() in sim/snapshot.cpp");
static_assert(sizeof(Memory) == layout<decltype(Memory::ram), decltype(Memory::board),
                                       decltype(Memory::scratch), decltype(Memory::hw), decltype(Memory::rom),
                                       uint32_t, DecodedCode, Devices, std::shared_ptr<const Disc>>(),
              "Memory has a member the snapshot does not know: add it to walk() in sim/snapshot.cpp");
static_assert(sizeof(LinkStream) ==
                  layout<bool, ByteQueue, uint32_t, uint64_t, bool, uint32_t, uint32_t, uint64_t, bool,
                         uint64_t, uint64_t, uint32_t, uint32_t, uint32_t>(),
              "LinkStream has a member the snapshot does not know: add it to walk() in sim/snapshot.cpp");
// The blocks taken whole.
static_assert(std::is_trivially_copyable_v<Devices>, "device state must be trivially copyable (see Devices)");
static_assert(std::is_trivially_copyable_v<Cpu> && std::is_trivially_copyable_v<Firmware> &&
              std::is_trivially_copyable_v<Kernel>);

// Every part of the console, in the snapshot's order. Memory::disc is left out: the open disc
// image is a host-side resource; the drive's state names it by id (Cdrom::disc).
template <class Io, class C>
void walk(Io& io, C& con) {
  auto& m = con.mem;
  io.block(m.ram);
  io.block(m.scratch);
  io.block(m.rom);
  io.block(m.board);
  io.block(m.hw);
  io.block(m.cacheControl);
  io.block(m.dev);
  io.block(con.cpu);
  io.block(con.fw);
  io.block(con.kernel);
  auto& s = con.stream;
  io.block(s.toPc);
  io.queue(s.out);
  io.block(s.blockAddr);
  io.block(s.blockLeft);
  io.block(s.hostPending);
  io.block(s.hostCode);
  io.block(s.hostPc);
  io.block(s.aheadOfHost);
  io.block(s.hostStarted);
  io.block(s.replyNeed);
  io.block(s.replyGot);
  io.block(s.replyValue);
  io.block(s.readBuffer);
  io.block(s.readLength);
}

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t zero;
  uint64_t layout;
  uint64_t size;  // the whole snapshot, header included
};
constexpr char MAGIC[8] = {'V', 'E', 'K', 'S', 'N', 'A', 'P', 0};

// The layout hash: every block's size, in order (FNV-1a).
struct Layout {
  uint64_t h = 1469598103934665603ull;
  void mix(uint64_t v) {
    for (int i = 0; i < 8; i++) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
};

// Measures: the bytes a console's snapshot takes, and its layout.
struct Sizer {
  size_t size = sizeof(Header);
  Layout layout;
  template <class T>
  void block(const T&) {
    static_assert(std::is_trivially_copyable_v<T>);
    size += sizeof(T);
    layout.mix(sizeof(T));
  }
  void queue(const ByteQueue& q) {
    size += 8 + q.size();
    layout.mix(0);
  }
};

struct Writer {
  uint8_t* p;
  template <class T>
  void block(const T& v) {
    std::memcpy(p, &v, sizeof(T));
    p += sizeof(T);
  }
  void queue(const ByteQueue& q) {
    uint64_t n = q.size();
    block(n);
    p = std::copy(q.begin(), q.end(), p);
  }
};

// Checks a snapshot's bytes against the console's layout before anything is changed.
struct Checker {
  const uint8_t* p;
  size_t left;
  Layout layout;
  bool ok = true;
  bool take(size_t n) {
    if (!ok || n > left) return ok = false;
    p += n;
    left -= n;
    return true;
  }
  template <class T>
  void block(const T&) {
    layout.mix(sizeof(T));
    take(sizeof(T));
  }
  void queue(const ByteQueue&) {
    layout.mix(0);
    uint64_t n = 0;
    if (left >= 8) std::memcpy(&n, p, 8);
    if (take(8)) take(n);
  }
};

struct Reader {
  const uint8_t* p;
  template <class T>
  void block(T& v) {
    std::memcpy(static_cast<void*>(&v), p, sizeof(T));
    p += sizeof(T);
  }
  void queue(ByteQueue& q) {
    uint64_t n;
    block(n);
    q.assign(p, p + n);
    p += n;
  }
};

bool refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

void console_snapshot(const Console& con, ConsoleSnapshot& out) {
  Sizer sz;
  walk(sz, con);
  out.bytes.resize(sz.size);
  Header h{};
  std::memcpy(h.magic, MAGIC, sizeof MAGIC);
  h.version = SNAPSHOT_VERSION;
  h.layout = sz.layout.h;
  h.size = sz.size;
  std::memcpy(out.bytes.data(), &h, sizeof h);
  Writer w{out.bytes.data() + sizeof h};
  walk(w, con);
}

bool console_restore(Console& con, const ConsoleSnapshot& snap, std::string* why) {
  const std::vector<uint8_t>& b = snap.bytes;
  Header h;
  if (b.size() < sizeof h) return refuse(why, "no console snapshot (too short)");
  std::memcpy(&h, b.data(), sizeof h);
  if (std::memcmp(h.magic, MAGIC, sizeof MAGIC) != 0) return refuse(why, "no console snapshot");
  if (h.version != SNAPSHOT_VERSION) return refuse(why, "a snapshot of another version");
  Checker ck{b.data() + sizeof h, b.size() - sizeof h, {}};
  walk(ck, con);
  if (ck.layout.h != h.layout)
    return refuse(why, "a snapshot of a console with other state (another veksim)");
  if (!ck.ok || ck.left != 0 || h.size != b.size()) return refuse(why, "a damaged snapshot");
  Reader r{b.data() + sizeof h};
  walk(r, con);
  mem_code_forget(con.mem);
  return true;
}
