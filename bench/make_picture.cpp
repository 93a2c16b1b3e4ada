// Writes one of the bench's pictures: width x height pixels of noise inside
// the bench's colour box, as an RGBA PNG (opaque, but stored with its alpha
// channel) or as a JPEG. The noise keeps the files from compressing away, so
// decoding costs what a real picture of that size costs.
//
//   bench_make_picture png|jpeg WIDTH HEIGHT FILE
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h needs FILE and size_t declared.
#include <jpeglib.h>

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

// Rows top to bottom, R, G, B (and A when withAlpha), every colour in kPaint.
// A slow wave under the noise gives the picture some shape to compress.
std::vector<std::uint8_t> Paint(std::uint32_t width, std::uint32_t height, bool withAlpha) {
  const std::size_t channels = withAlpha ? 4 : 3;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
  Noise noise{std::uint64_t{width} * 7919 + height};
  std::uint8_t* out = pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint64_t bits = noise.Next();
      const unsigned wave = ((x / 64 + y / 64) & 1) * 16;
      for (int c = 0; c < 3; ++c) {
        const unsigned span = bench::kPaint.high[c] - bench::kPaint.low[c] + 1u - 16u;
        const unsigned value = bench::kPaint.low[c] + wave + static_cast<unsigned>((bits >> (c * 16)) % span);
        *out++ = static_cast<std::uint8_t>(value);
      }
      if (withAlpha) *out++ = 255;
    }
  }
  return pixels;
}

bool WritePng(const char* file, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels = Paint(width, height, true);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, file, 0, pixels.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "bench_make_picture: %s: %s\n", file, image.message);
    return false;
  }
  return true;
}

bool WriteJpeg(const char* file, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels = Paint(width, height, false);
  FILE* out = std::fopen(file, "wb");
  if (out == nullptr) {
    std::perror(file);
    return false;
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = pixels.data() + std::size_t{cinfo.next_scanline} * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(out) == 0;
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
  const bool written = kind == "png" ? WritePng(argv[4], width, height) : WriteJpeg(argv[4], width, height);
  return written ? 0 : 1;
}
