#pragma once

// The flat interface of the lossless block codec. Internal to the library.

// Packs 480 interleaved samples; out needs room for 961 bytes. Returns the length, 1..961.
int solvane_block_pack(const short* samples, unsigned char* out);
// Unpacks `size` bytes into 480 interleaved samples; true only for a valid block.
bool solvane_block_unpack(const unsigned char* data, int size, short* samples);
