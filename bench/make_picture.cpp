// Writes one of the bench's pictures, every colour inside the bench's colour
// box (pictures.h):
//
//   png      noise, as an RGBA PNG (opaque, but stored with its alpha
//            channel), through the test pictures' writer (tests/pictures)
//   jpeg     noise, as a JPEG (quality 90, 4:2:0), the same way
//   artwork  a painting as an image editor saves it: RGB without alpha,
//            libpng's adaptive filters (every filter tried on every row),
//            zlib level 6 and the image data in chunks of 256 KiB; soft
//            shapes over gradients, with a grain that is strong in some
//            places and faint in others
//   camera   the same kind of scene as a camera's JPEG: quality 92, 4:2:0,
//            the grain of a sensor everywhere
//
// The noise keeps the files from compressing away: the worst case of a
// picture that size. The artwork and the camera picture compress as such
// pictures do (4096 x 4096 artwork: about 25 MB).
//
//   bench_make_picture png|jpeg|artwork|camera WIDTH HEIGHT FILE
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

// Opaque, every colour in kPaint. A slow wave under the noise gives the
// picture some shape to compress.
Pixels PaintNoise(std::uint32_t width, std::uint32_t height) {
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

// A soft disc of colour laid over the picture.
struct Shape {
  double x, y, radius;  // in parts of the picture's width and height
  double tint[3];       // added to red, green, blue, in parts of the box
};

// A scene: gradients, soft shapes, and a grain whose strength is `fine`
// in the quiet parts and `coarse` in the busy ones (the shapes' insides when
// `busyShapes`), in levels of the 8-bit scale.
Pixels PaintScene(std::uint32_t width, std::uint32_t height, double fine, double coarse, bool busyShapes) {
  Pixels pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  Noise noise{std::uint64_t{width} * 104729 + height * 31};
  std::vector<Shape> shapes(24);
  for (Shape& shape : shapes) {
    shape = {noise.Unit(), noise.Unit(), 0.05 + 0.2 * noise.Unit(), {}};
    for (double& t : shape.tint) t = noise.Unit() - 0.5;
  }
  const double w = width, h = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = x / w, v = y / h;
      // The ground: two slow gradients.
      double colour[3] = {0.3 + 0.4 * u, 0.2 + 0.5 * v, 0.5 + 0.3 * std::sin(6.0 * (u + v))};
      double busy = 0;
      for (const Shape& shape : shapes) {
        const double dx = u - shape.x, dy = v - shape.y;
        const double d = std::sqrt(dx * dx + dy * dy) / shape.radius;
        if (d >= 1) continue;
        const double weight = 1 - d * d;  // soft edge
        for (int c = 0; c < 3; ++c) colour[c] += weight * shape.tint[c];
        busy = std::max(busy, weight);
      }
      if (!busyShapes) busy = 0.5 + 0.5 * std::sin(9.0 * u) * std::sin(7.0 * v);
      const double grain = fine + (coarse - fine) * busy;
      std::uint8_t* p = pixels.at(x, y);
      for (int c = 0; c < 3; ++c) {
        const double span = bench::kPaint.high[c] - bench::kPaint.low[c];
        const double base = std::clamp(colour[c], 0.0, 1.0) * span;
        const double value = base + grain * (noise.Unit() - 0.5);
        p[2 - c] = static_cast<std::uint8_t>(bench::kPaint.low[c] +
                                             std::clamp(std::lround(value), 0l, static_cast<long>(span)));
      }
      p[3] = 255;
    }
  }
  return pixels;
}

void OnPngError(png_structp, png_const_charp message) { throw std::runtime_error(message); }
void OnPngWarning(png_structp, png_const_charp) {}
void AppendPng(png_structp png, png_bytep data, std::size_t size) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + size);
}

// RGB, no alpha, as an image editor saves an opaque picture.
std::vector<std::uint8_t> EncodeArtworkPng(const Pixels& pixels) {
  std::vector<std::uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_write_fn(png, &bytes, AppendPng, nullptr);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 6);
    png_set_compression_buffer_size(png, 256 * 1024);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t{pixels.width} * 3);
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
      for (std::uint32_t x = 0; x < pixels.width; ++x) {
        const std::uint8_t* p = pixels.at(x, y);
        row[x * 3] = p[2];
        row[x * 3 + 1] = p[1];
        row[x * 3 + 2] = p[0];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_make_picture png|jpeg|artwork|camera WIDTH HEIGHT FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (width == 0 || height == 0 || (kind != "png" && kind != "jpeg" && kind != "artwork" && kind != "camera")) {
    std::fprintf(stderr, "bench_make_picture: bad arguments\n");
    return 2;
  }
  try {
    std::vector<std::uint8_t> bytes;
    if (kind == "png") bytes = EncodePng(PaintNoise(width, height));
    if (kind == "jpeg") bytes = EncodeJpeg(PaintNoise(width, height), {.quality = 90, .subsampled = true});
    if (kind == "artwork") bytes = EncodeArtworkPng(PaintScene(width, height, 3, 28, true));
    if (kind == "camera")
      bytes = EncodeJpeg(PaintScene(width, height, 14, 34, false), {.quality = 92, .subsampled = true});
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
