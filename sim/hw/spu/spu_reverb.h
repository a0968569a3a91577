// The SPU's reverb: the hardware's algorithm on its work area of sound RAM (from ESA to the end),
// at 22,050 Hz between the 39-tap resampling filters.
#pragma once
#include <cstdint>

#include "sim/hw/spu/spu.h"

// One 44.1 kHz sample: takes the reverb input (left, right) and gives the reverb output before
// its output volume.
void reverb_sample(Spu& s, Irq& irq, int16_t inL, int16_t inR, int16_t out[2]);
// The same for a run of up to SPU_REVERB_RUN samples (in[side][k] to out[side][k]) while IRQ9
// is not armed.
constexpr unsigned SPU_REVERB_RUN = 128;
void reverb_run(Spu& s, const int16_t* const in[2], int16_t* const out[2], unsigned count);
