// Writes one of the bench's pictures: width x height pixels of noise inside
// the bench's colour box, as an RGBA PNG (opaque, but stored with its alpha
// channel) or as a JPEG, through the test pictures' writer (tests/pictures).
// The noise keeps the files from compressing away, so decoding costs what a
// real picture of that size costs.
//
//   bench_make_picture png|jpeg WIDTH HEIGHT FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bytes.h"
#include "encoders.h"
#include "pictures.h"

namespace {

// splitmix64: the same pictures on every machine.
struct Noise {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Opaque, every colour in kPaint. A slow wave under the noise gives the
// picture some shape to compress.
Pixels Paint(std::uint32_t width, std::uint32_t height) {
  Pixels pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  Noise noise{std::uint64_t{width} * 7919 + height};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t bits = noise.Next();
      const unsigned wave = ((x / 64 + y / 64) & 1) * 16;
      std::uint8_t* p = pixels.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const unsigned span = bench::kPaint.high[c] - bench::kPaint.low[c] + 1u - 16u;
        const unsigned value = bench::kPaint.low[c] + wave + static_cast<unsigned>((bits >> (c * 16)) % span);
        p[2 - c] = static_cast<std::uint8_t>(value);  // B, G, R
      }
      p[3] = 255;
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_make_picture png|jpeg WIDTH HEIGHT FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (width == 0 || height == 0 || (kind != "png" && kind != "jpeg")) {
    std::fprintf(stderr, "bench_make_picture: bad arguments\n");
    return 2;
  }
  try {
    const Pixels pixels = Paint(width, height);
    const auto bytes = kind == "png" ? EncodePng(pixels) : EncodeJpeg(pixels, {.quality = 90, .subsampled = true});
    if (!WriteFile(argv[4], bytes)) {
      std::perror(argv[4]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_make_picture: %s: %s\n", argv[4], error.what());
    return 1;
  }
  return 0;
}
