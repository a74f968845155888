// Carry blobs from another machine: a real blob with bytes changed by the input goes to a held
// engine that holds the same tracks. A refused blob leaves it held and unchanged; a blob it
// takes over must render a second of audio, every sample finite. The input is a list of
// changes, five bytes each: an offset (little-endian, modulo the blob's length) and the byte to
// put there; a last byte left over cuts the blob to that many 256ths of its length.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "carry_scene.h"
#include "core/engine.h"
#include "output/ahead.h"
#include "output/monotonic.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace {

using namespace solvane;
using solvane::testing::CarryScene;

void check(bool ok) {
  if (!ok) std::abort();
}

const CarryScene& scene() {
  static const CarryScene s;
  return s;
}

// The scene played for three seconds on a virtual device, carried.
const std::vector<unsigned char>& realBlob() {
  static const std::vector<unsigned char> blob = [] {
    Engine engine(48000);
    VirtualDevice device({{48000, 2}});
    Outputs outputs(&engine, &device);
    outputs.configure({OutputSpec{1, 2, {{0, 0, 0}}}});
    scene().load(engine);
    device.advance(2000);
    CarryScene::start(engine);
    for (int i = 0; i < 1500; ++i) device.advance(2000);
    outputs.wantCarry();
    device.advance(2000);
    std::vector<unsigned char> taken = outputs.takeCarry();
    outputs.stopAll();
    check(!taken.empty());
    return taken;
  }();
  return blob;
}

// The taking-over engine, held between inputs; without a device, so it renders only on catching up.
struct Taker {
  Taker() {
    scene().load(engine);
    outputs.hold();
  }
  Engine engine{48000};
  Outputs outputs{&engine, nullptr};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Taker taker;
  std::vector<unsigned char> blob = realBlob();
  size_t i = 0;
  for (; i + 5 <= size; i += 5) {
    uint32_t at;
    std::memcpy(&at, data + i, 4);
    blob[at % blob.size()] = data[i + 4];
  }
  if (i < size) blob.resize(blob.size() * data[i] / 256);

  Outputs& outputs = taker.outputs;
  const long long before = outputs.ahead()->rendered();
  // The stream's frame a second past the carried block is due now: a second to catch up.
  long long block = 0;
  if (blob.size() >= 32) std::memcpy(&block, blob.data() + 24, 8);
  const unsigned long long frame =
      block >= 0 && block < (1LL << 40) ? static_cast<unsigned long long>(block * 240 + 48000) : 0;
  const long long r = outputs.startFrom(blob.data(), blob.size(), 0, frame, monotonicMicros(), 48000, 0);
  if (r < 0) {
    check(outputs.held() && outputs.ahead()->rendered() == before);
    return 0;
  }
  check(r >= static_cast<long long>(frame));
  for (int bus : {0, 1}) {
    for (long long f = r - 48000; f < r; ++f) {
      float left = 0, right = 0;
      check(outputs.bus(bus).frame(f, left, right) && std::isfinite(left) && std::isfinite(right));
    }
  }
  outputs.hold();
  return 0;
}
