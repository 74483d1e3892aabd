/*
 * A seeded SplitMix64-style generator for fault draws; each Next call advances the state once, and
 * Chance and Below each use exactly one Next.
 */
#include "emulator/Faults.h"

namespace vestrel::emu {

uint64_t FaultRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool FaultRandom::Chance(double p) {
  // The top 53 bits of the draw, scaled by 2^-53, give a u in [0, 1), so p of 0 never fires and p
  // of 1 always does.
  const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
  return u < p;
}

uint32_t FaultRandom::Below(uint64_t limit) {
  const uint64_t r = Next();
  return limit == 0 ? 0 : static_cast<uint32_t>(r % limit);
}

}  // namespace vestrel::emu
