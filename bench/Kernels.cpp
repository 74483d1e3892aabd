// In-process kernels of the link and the package decoder, with Google Benchmark.
//
// The package decoder is measured beside the cipher it is built on: BM_RawEaxDecrypt runs only
// eax_init and eax_decrypt of LibTomCrypt over the same 1 MiB package with the same key and
// nonce, so the ratio of the two throughputs says how much the decoder adds to the decryption
// (the digests, dropping line breaks, hexadecimal decoding and the copies).
#include <benchmark/benchmark.h>
#include <tomcrypt.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "firmware/Package.h"
#include "firmware/Utils.h"
#include "link/Crc_functions.h"
#include "link/Frames.h"

namespace {

constexpr size_t kPackageSize = 1024 * 1024;
// Two images whose package (header, both sections as hexadecimal text, both digests) is exactly
// 1 MiB: 72 + 2 * (m1 + m2) bytes.
constexpr size_t kImage1Size = 384 * 1024;
constexpr size_t kImage2Size = (kPackageSize - 72) / 2 - kImage1Size;
const std::string kVersion = "2.11";

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(random());
  return bytes;
}

struct PackageFixture {
  std::vector<uint8_t> image1 = RandomBytes(kImage1Size, 1);
  std::vector<uint8_t> image2 = RandomBytes(kImage2Size, 2);
  std::vector<uint8_t> package;

  PackageFixture() {
    if (!vestrel::EncodePackage(image1, image2, kVersion, {}, package).empty() ||
        package.size() != kPackageSize)
      throw std::runtime_error("cannot make the 1 MiB package");
  }
};

const PackageFixture& Package() {
  static const PackageFixture fixture;
  return fixture;
}

// ---- CRC-16 ------------------------------------------------------------------------------------

void BM_Crc16(benchmark::State& state) {
  const std::vector<uint8_t> data = RandomBytes(static_cast<size_t>(state.range(0)), 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vestrel::Crc16(data.data(), static_cast<uint32_t>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 21 bytes: what one full block frame checks (5 header bytes and 16 data bytes).
BENCHMARK(BM_Crc16)->Arg(21)->Arg(4096);

// ---- Block framing -----------------------------------------------------------------------------

// One full firmware block as SendBlocks builds it: header, 16 data bytes, CRC, tail.
void BM_BuildBlockFrame(benchmark::State& state) {
  const std::vector<uint8_t> data = RandomBytes(16, 4);
  const vestrel::frames::Framing framing;
  uint16_t index = 0;
  for (auto _ : state) {
    vestrel::frames::Frame frame = framing.Block(12, index++, data.data(), data.size());
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildBlockFrame);

// Checking one received full block, as ReceiveBlocks does with every report.
void BM_ParseBlockFrame(benchmark::State& state) {
  const std::vector<uint8_t> data = RandomBytes(16, 5);
  const vestrel::frames::Framing framing;
  vestrel::frames::Frame frame = framing.Block(9, 1, data.data(), data.size());
  frame.resize(vestrel::frames::kMaxReportFrame, 0);  // the report's zero padding
  for (auto _ : state) {
    const vestrel::frames::BlockView view = framing.ParseBlock(frame.data(), frame.size(), 9);
    benchmark::DoNotOptimize(view);
    if (!view.ok()) state.SkipWithError("the block does not parse");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseBlockFrame);

// ---- Package decoding against the raw cipher ----------------------------------------------------

void BM_DecodePackage(benchmark::State& state) {
  const PackageFixture& fixture = Package();
  for (auto _ : state) {
    vestrel::DecodedPackage decoded = vestrel::DecodePackage(fixture.package, kVersion);
    if (!decoded.result.empty() || decoded.image1.size() != kImage1Size) {
      state.SkipWithError("the package does not decode");
      break;
    }
    benchmark::DoNotOptimize(decoded.image2.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.package.size()));
}
BENCHMARK(BM_DecodePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawEaxDecrypt(benchmark::State& state) {
  const PackageFixture& fixture = Package();
  const int cipher = register_cipher(&aes_desc);
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 32> nonce{};
  const std::string keyText = vestrel::PackageKeyText(fixture.package.size(), kVersion);
  std::memcpy(key.data(), keyText.data(), keyText.size());
  std::memcpy(nonce.data(), vestrel::kPackageNonce.data(), vestrel::kPackageNonce.size());
  std::vector<uint8_t> out(fixture.package.size());
  auto eax = std::make_unique<eax_state>();
  for (auto _ : state) {
    if (cipher < 0 ||
        eax_init(eax.get(), cipher, key.data(), key.size(), nonce.data(), nonce.size(), nullptr,
                 0) != CRYPT_OK ||
        eax_decrypt(eax.get(), fixture.package.data(), out.data(), fixture.package.size()) !=
            CRYPT_OK) {
      state.SkipWithError("eax_decrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.package.size()));
}
BENCHMARK(BM_RawEaxDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder's own steps over the same bytes, to show where its time goes.
std::string SectionText() {
  const PackageFixture& fixture = Package();
  std::vector<uint8_t> content;
  if (!vestrel::DecryptPackageContent(fixture.package, kVersion, content).empty())
    throw std::runtime_error("cannot decrypt the 1 MiB package");
  // Section 1 and section 2 with the digest between them: the hexadecimal text of the package.
  return std::string(content.begin() + 8, content.end() - 32);
}

void BM_DecodeStep_Md5(benchmark::State& state) {
  const std::string text = SectionText();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(vestrel::DigestHex(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeStep_Md5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeStep_RemoveLineBreaks(benchmark::State& state) {
  const std::string text = SectionText();
  for (auto _ : state)
    benchmark::DoNotOptimize(vestrel::RemoveLineBreaks(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeStep_RemoveLineBreaks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeStep_HexToBytes(benchmark::State& state) {
  std::string text = SectionText();
  text.resize(text.size() & ~size_t{1});
  for (char& c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) c = '0';
  std::vector<uint8_t> out(text.size() / 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(vestrel::HexToBytes(text, out));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeStep_HexToBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The machine ------------------------------------------------------------------------------

// Plain sleeps of the operating system: what one of the link's fixed waits costs on this machine
// before the tool does anything. Their excess over their length is the wake-up latency that every
// timed wait of the tool pays too. A sleep of 10 ms, the length of a block's one sleep when its
// answer came in time, mostly wakes later on this machine than one of 5 ms (by 5 to 80 us in our
// measurements), so both lengths are measured. They sleep with the timer slack the tool's clock
// sets (1 us), so that the comparison is with the best the tool could do here.
void MachineSleep(benchmark::State& state, long nanoseconds) {
#if defined(__linux__)
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
  for (auto _ : state) {
    timespec wait{0, nanoseconds};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
  }
}
void BM_MachineSleep5ms(benchmark::State& state) {
  MachineSleep(state, 5'000'000);
}
void BM_MachineSleep10ms(benchmark::State& state) {
  MachineSleep(state, 10'000'000);
}
BENCHMARK(BM_MachineSleep5ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_MachineSleep10ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
