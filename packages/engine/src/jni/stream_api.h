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
