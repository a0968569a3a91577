// The MDEC's registers, its input FIFO and the command engine: a command word, then its
// parameter words, decoded halfword by halfword into blocks, the blocks into pixel words in the
// output FIFO. The engine stops while the output has no room for another block, as the
// hardware holds its input until DMA1 or the CPU takes the pixels.
#include "sim/hw/mdec/mdec.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/hw/mdec/mdec_decode.h"

namespace {

bool colour(uint32_t command) { return (command >> 27) & 2; }  // 24 or 15 bits

uint32_t out_room(const Mdec& m) { return MDEC_OUT_WORDS - m.outCount; }

// Room at the output FIFO's tail for a whole block (the engine waits for it), without a wrap.
uint32_t* out_tail(Mdec& m, unsigned n) {
  const uint32_t at = (m.outHead + m.outCount) % MDEC_OUT_WORDS;
  return at + n <= MDEC_OUT_WORDS ? m.out + at : nullptr;
}

// The block's words, written at the tail already or in `words`, with their block and index.
// Blocks are whole eighths of the FIFO, so a block's run of words never breaks inside eight.
void push_out(Mdec& m, const uint32_t* words, unsigned n, uint8_t block) {
  static constexpr auto INDEX = [] {
    std::array<uint8_t, MDEC_BLOCK_WORDS_MAX> a{};
    for (unsigned i = 0; i < a.size(); i++) a[i] = uint8_t(i);
    return a;
  }();
  const uint64_t blocks = 0x0101010101010101ull * block;
  uint32_t at = (m.outHead + m.outCount) % MDEC_OUT_WORDS;
  for (unsigned i = 0; i < n; i += 8, at = (at + 8) % MDEC_OUT_WORDS) {
    if (words) std::memcpy(m.out + at, words + i, 8 * sizeof *words);
    std::memcpy(m.outBlock + at, &blocks, 8);
    std::memcpy(m.outIndex + at, INDEX.data() + i, 8);
  }
  m.outCount += n;
}

// A Y block's (or a monochrome block's) pixels into the output FIFO.
void encode_out(Mdec& m, const int8_t px[64], unsigned block, uint8_t status) {
  static constexpr uint8_t WORDS[4] = {8, 16, 48, 32};  // by depth: 4, 8, 24 and 15 bits
  if (uint32_t* tail = out_tail(m, WORDS[(m.command >> 27) & 3])) {
    push_out(m, nullptr, mdec_encode(m.command, px, m.cr, m.cb, block, tail), status);
    return;
  }
  uint32_t words[MDEC_BLOCK_WORDS_MAX];
  push_out(m, words, mdec_encode(m.command, px, m.cr, m.cb, block, words), status);
}

// Once a block (kept out of the halfwords' path, which inlines).
[[gnu::noinline]] void finish_block(Mdec& m) {
  int8_t px[64];
  mdec_idct(m.coeff, m.scale, px);
  m.coeffIndex = 0;
  if (!colour(m.command)) {
    encode_out(m, px, 0, MDEC_CR);
    return;
  }
  switch (m.block) {
    case MDEC_CR:
      std::copy(px, px + 64, m.cr);
      m.block = MDEC_CB;
      return;
    case MDEC_CB:
      std::copy(px, px + 64, m.cb);
      m.block = MDEC_Y1;
      return;
    default:
      encode_out(m, px, m.block, m.block);
      m.block = m.block == MDEC_Y4 ? uint8_t(MDEC_CR) : uint8_t(m.block + 1);
  }
}

// Zeros in a block of coefficients: eight vector stores, written out, as GCC makes a loop of
// them a string instruction that costs more than the block's decoding.
void clear(int16_t coeff[64]) {
#if defined(__SSE2__)
  auto zero = [&](unsigned i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeff + 8 * i), _mm_setzero_si128());
  };
  zero(0), zero(1), zero(2), zero(3), zero(4), zero(5), zero(6), zero(7);
#else
  std::memset(coeff, 0, 64 * sizeof *coeff);
#endif
}

// One run-length halfword of a decode.
[[gnu::always_inline]] inline void decode_half(Mdec& m, uint32_t h) {
  const uint8_t* table = m.quant[colour(m.command) && m.block >= MDEC_CR ? 1 : 0];
  if (m.coeffIndex == 0) {
    if (h == 0xFE00) return;  // padding between blocks
    m.qscale = uint8_t(h >> 10);
    clear(m.coeff);
    m.coeff[0] = mdec_dequant(h & 0x3FF, table[0], m.qscale, true);
    m.coeffIndex = 1;
    return;
  }
  if (h == 0xFE00) {
    m.coeffIndex = 64;  // end of block: the rest stays zero
  } else {
    uint32_t k = m.coeffIndex + (h >> 10);  // that many zeros first
    if (k < 64) m.coeff[MDEC_ZAGZIG[k]] = mdec_dequant(h & 0x3FF, table[k], m.qscale, false), k++;
    m.coeffIndex = k;
  }
  if (m.coeffIndex >= 64) finish_block(m);
}

void start_command(Mdec& m, uint32_t w) {
  m.command = w;
  m.tableIndex = 0;
  m.busy = true;
  switch (w >> 29) {
    case 1:
      m.left = (w & 0xFFFF) ? (w & 0xFFFF) : 0x10000;
      m.coeffIndex = 0;
      m.block = MDEC_CR;
      break;
    case 2:
      m.left = (w & 1) ? 32 : 16;
      break;
    case 3:
      m.left = 32;
      break;
    default:  // no function: the status shows the command's low half
      m.busy = false;
      m.left = 0;
      m.statusLow = uint16_t(w);
  }
}

void table_word(Mdec& m, uint32_t w) {
  if ((m.command >> 29) == 2) {
    for (int i = 0; i < 4; i++, w >>= 8, m.tableIndex = (m.tableIndex + 1) & 127)
      m.quant[m.tableIndex >> 6][m.tableIndex & 63] = uint8_t(w);
    return;
  }
  for (int i = 0; i < 2; i++, w >>= 16, m.tableIndex = (m.tableIndex + 1) & 63)
    m.scale[m.tableIndex] = int16_t(w);
}

void word_done(Mdec& m) {
  if (--m.left == 0) {
    m.busy = false;
    m.statusLow = 0xFFFF;
  }
}

uint32_t pop_in(Mdec& m) {
  uint32_t w = m.in[m.inHead];
  m.inHead = (m.inHead + 1) % MDEC_IN_WORDS;
  m.inCount--;
  return w;
}

uint32_t status(const Mdec& m) {
  uint32_t s = (m.command >> 25 & 0xF) << 23;
  if (m.outCount == 0) s |= MDEC_STAT_OUT_EMPTY;
  if (m.inCount == MDEC_IN_WORDS) s |= MDEC_STAT_IN_FULL;
  if (m.busy || m.outCount) s |= MDEC_STAT_BUSY;
  if ((m.control & MDEC_CTRL_DMA_IN) && m.busy && m.inCount < MDEC_IN_WORDS) s |= MDEC_STAT_DREQ_IN;
  if ((m.control & MDEC_CTRL_DMA_OUT) && m.outCount) s |= MDEC_STAT_DREQ_OUT;
  uint32_t block = m.outCount ? m.outBlock[m.outHead] : colour(m.command) ? m.block : uint32_t(MDEC_CR);
  s |= (block & 7) << 16;
  s |= m.busy ? (m.left - 1) & 0xFFFF : m.statusLow;
  return s;
}

}  // namespace

void mdec_run(Mdec& m) {
  for (;;) {
    if (m.halfWaits) {
      if (out_room(m) < MDEC_BLOCK_WORDS_MAX) return;
      m.halfWaits = false;
      decode_half(m, m.half);
      word_done(m);
      continue;
    }
    if (m.inCount == 0) return;
    if (!m.busy) {
      start_command(m, pop_in(m));
      continue;
    }
    if ((m.command >> 29) != 1) {
      table_word(m, pop_in(m));
      word_done(m);
      continue;
    }
    // A decode takes a word's two halves one after the other, each only with room in the
    // output for the block it may finish.
    if (out_room(m) < MDEC_BLOCK_WORDS_MAX) return;
    const uint32_t w = pop_in(m);
    decode_half(m, w & 0xFFFF);
    if (out_room(m) < MDEC_BLOCK_WORDS_MAX) {
      m.half = w >> 16;
      m.halfWaits = true;
      return;
    }
    decode_half(m, w >> 16);
    word_done(m);
  }
}

uint32_t mdec_read(Mdec& m, uint32_t off) {
  if ((off & ~3u) == MDEC_CTRL_OFF) return status(m);
  int32_t unused;
  return mdec_out_ready(m) ? mdec_out_word(m, &unused) : 0;
}

void mdec_write(Mdec& m, uint32_t off, uint32_t v) {
  if ((off & ~3u) == MDEC_DATA_OFF) {
    if (mdec_in_ready(m)) mdec_in_word(m, v);
    return;
  }
  m.control = v & (MDEC_CTRL_DMA_IN | MDEC_CTRL_DMA_OUT);
  if (v & MDEC_CTRL_RESET) {  // aborts the command; the tables stay
    m.busy = m.halfWaits = false;
    m.left = m.inCount = m.inHead = m.outCount = m.outHead = m.coeffIndex = 0;
    m.command = 0;
    m.block = MDEC_CR;
    m.statusLow = 0;
  }
}
