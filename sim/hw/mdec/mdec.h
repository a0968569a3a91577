// The macroblock decoder: MDEC0 (commands and parameters in, pixels out) and MDEC1 (status,
// control and reset) at 0x1F801820, its 32-word input FIFO, the commands (decode macroblocks,
// set the quantisation tables, set the scale table), and its DMA channels 0 (in) and 1 (out),
// which the DMA controller pumps through mdec_dma_pump (sim/hw/dma.cpp).
#pragma once
#include <cstdint>
#include <type_traits>

// Register offsets from 0x1F801000.
constexpr uint32_t MDEC_DATA_OFF = 0x820;
constexpr uint32_t MDEC_CTRL_OFF = 0x824;

constexpr uint32_t MDEC_STAT_OUT_EMPTY = 1u << 31;
constexpr uint32_t MDEC_STAT_IN_FULL = 1u << 30;
constexpr uint32_t MDEC_STAT_BUSY = 1u << 29;
constexpr uint32_t MDEC_STAT_DREQ_IN = 1u << 28;
constexpr uint32_t MDEC_STAT_DREQ_OUT = 1u << 27;
constexpr uint32_t MDEC_CTRL_RESET = 1u << 31;
constexpr uint32_t MDEC_CTRL_DMA_IN = 1u << 30;
constexpr uint32_t MDEC_CTRL_DMA_OUT = 1u << 29;

constexpr unsigned MDEC_IN_WORDS = 32;
constexpr unsigned MDEC_OUT_WORDS = 192;  // a whole 24-bit macroblock
constexpr unsigned MDEC_BLOCK_WORDS_MAX = 48;

// The current block numbers of the status register: Y1-Y4, then Cr and Cb.
enum MdecBlock : uint8_t { MDEC_Y1 = 0, MDEC_Y4 = 3, MDEC_CR = 4, MDEC_CB = 5 };

// Laid out without padding (words, then halfwords, then bytes): every byte is state, so that two
// snapshots of one console are the same bytes.
struct Mdec {
  uint32_t control = 0;  // MDEC1's DMA request enables
  uint32_t command = 0;  // the last command word
  uint32_t left = 0;     // parameter words it still takes
  // The input FIFO.
  uint32_t in[MDEC_IN_WORDS]{};
  uint32_t inHead = 0, inCount = 0;
  uint32_t half = 0;  // a decode's second halfword, waiting for room in the output
  uint32_t tableIndex = 0;
  uint32_t coeffIndex = 0;
  // The output FIFO: pixel words with their block and their index in it (for DMA1's order).
  uint32_t out[MDEC_OUT_WORDS]{};
  uint32_t outHead = 0, outCount = 0;
  // The words channels 0 and 1 still move (the DMA controller's count while they wait).
  uint32_t dmaLeft[2]{};
  uint16_t statusLow = 0;  // the status register's low half while no command takes words
  uint16_t spare = 0;
  // The tables: luminance and colour quantisation, the IDCT matrix (as written).
  int16_t scale[64]{};
  // The block being decoded.
  int16_t coeff[64]{};
  bool busy = false;  // the command takes parameters
  bool halfWaits = false;
  uint8_t qscale = 0;
  uint8_t block = MDEC_CR;  // the block that comes next
  uint8_t quant[2][64]{};
  int8_t cr[64]{}, cb[64]{};
  uint8_t outBlock[MDEC_OUT_WORDS]{}, outIndex[MDEC_OUT_WORDS]{};
};
static_assert(std::has_unique_object_representations_v<Mdec>, "the MDEC's state has padding");

uint32_t mdec_read(Mdec& m, uint32_t off);  // MDEC0 takes an output word
void mdec_write(Mdec& m, uint32_t off, uint32_t v);
// Runs the engine as far as the input and the room in the output allow.
void mdec_run(Mdec& m);

// DMA's side, inline for its word loops: room in the input FIFO for a word, a word in; an output
// word out with the word offset from the linear position where DMA1 puts it (the colour
// macroblocks' order in RAM).
inline bool mdec_in_ready(const Mdec& m) { return m.inCount < MDEC_IN_WORDS; }
inline void mdec_in_word(Mdec& m, uint32_t v) {
  m.in[(m.inHead + m.inCount) % MDEC_IN_WORDS] = v;
  m.inCount++;
  mdec_run(m);
}
inline bool mdec_out_ready(const Mdec& m) { return m.outCount != 0; }
inline uint32_t mdec_out_word(Mdec& m, int32_t* offset) {
  const uint32_t at = m.outHead;
  m.outHead = at + 1 == MDEC_OUT_WORDS ? 0 : at + 1;
  m.outCount--;
  *offset = 0;
  const unsigned b = m.outBlock[at];
  if ((m.command & (1u << 28)) && b <= MDEC_Y4) {
    // DMA1 puts the four 8x8 blocks of a colour macroblock side by side: 16 rows of 2W words,
    // word i of block b in row i / W, which is W (row - 7 (b & 1)) words from b * 8W + i.
    const bool depth15 = m.command & (1u << 27);
    const unsigned i = m.outIndex[at], row = depth15 ? i >> 2 : i / 6;
    *offset = (depth15 ? 4 : 6) * (int32_t(row) - 7 * int32_t(b & 1));
  }
  const uint32_t v = m.out[at];
  // The engine stops for want of input or of room for a block: only the word that makes that
  // room can let it go on.
  if (m.outCount == MDEC_OUT_WORDS - MDEC_BLOCK_WORDS_MAX) mdec_run(m);
  return v;
}
