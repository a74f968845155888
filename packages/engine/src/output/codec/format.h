#pragma once

// Fields of the packed block that the encoder and the decoder share.

namespace solvane {

// The partition parameter that stores residuals raw, each in a width given once.
constexpr int kEscapeParameter = 15;

// The signals of a stereo block; the modes 0-3 pair them up as kPairings says.
enum Signal { kLeft, kRight, kMid, kSide };
constexpr int kSignalCount = 4;

// Raw sample fields are as wide as the signal: the side, left - right, needs 17 bits.
constexpr int kSignalBits[] = {16, 16, 16, 17};

struct Pairing {
  Signal first;
  Signal second;
};
constexpr Pairing kPairings[] = {{kLeft, kRight}, {kLeft, kSide}, {kSide, kRight}, {kMid, kSide}};
constexpr int kCodedModes = 4;

}  // namespace solvane
