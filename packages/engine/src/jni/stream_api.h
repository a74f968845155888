#pragma once

// The flat interface of streaming: reading an engine's rendered blocks, and receivers that
// play pushed blocks. Internal to the library.

namespace solvane {
class Backend;
class Outputs;
}  // namespace solvane

// A receiver: outputs without an engine, playing what is pushed into them.
solvane::Outputs* solvane_receiver_create(solvane::Backend* backend);
// Stops its outputs and frees it; null is ignored.
void solvane_receiver_destroy(solvane::Outputs* receiver);

// A rendered block of bus 0 (main) or 1 (cue) as 480 samples, the time in µs its first frame
// is heard and its generation; false when it is not available.
bool solvane_outputs_read_block(solvane::Outputs* outputs, int bus, unsigned long long block, short* out,
                                double* time, unsigned* generation);
// The same block packed into out (room for 961 bytes); its length, 0 when not available.
int solvane_outputs_read_packed(solvane::Outputs* outputs, int bus, unsigned long long block, unsigned char* out,
                                double* time, unsigned* generation);
void solvane_outputs_push_block(solvane::Outputs* outputs, int bus, unsigned long long block, int generation,
                                double time, const short* samples);
// Pushes a packed block only when it unpacks; whether it did.
bool solvane_outputs_push_packed(solvane::Outputs* outputs, int bus, unsigned long long block, int generation,
                                 double time, const unsigned char* data, int size);
long long solvane_outputs_blocks_ready(solvane::Outputs* outputs);
long long solvane_outputs_take_rewound(solvane::Outputs* outputs);

// Carry: asks the render stage for its state at the next unplayed block (no effect on a receiver).
void solvane_outputs_want_carry(solvane::Outputs* outputs);
// The carry blob in a new array stored in *blob (null when none), freed with solvane_carry_free;
// returns its length, 0 when none is ready.
long long solvane_outputs_take_carry(solvane::Outputs* outputs, void** blob);
// Frees a blob; null is ignored.
void solvane_carry_free(void* blob);
// The master renders nothing and plays silence until a start.
void solvane_outputs_hold(solvane::Outputs* outputs);
// Continues a held engine from a carry blob; -1 for a null blob or size <= 0, else
// Outputs::startFrom: the frame the master plays first, or -1 when refused.
long long solvane_outputs_start_from(solvane::Outputs* outputs, const unsigned char* blob, long long size,
                                     double shift, unsigned long long frame, double time, double rate, double lead);
