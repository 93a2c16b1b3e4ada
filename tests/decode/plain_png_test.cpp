// The plain PNG path (8-bit RGB and RGBA, decoded without libpng) against
// libpng's own path, file by file: the same result and, when accepted, the
// same bytes, for every filter and layout, for files the plain path must hand
// on to libpng, for the conformance suite, and for damaged image data whose
// checksums are made right again, so that only the decoders decide.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_support.h"
#include "picture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kSuite = PNGSUITE_DIR;

struct Written {
  int colour = PNG_COLOR_TYPE_RGB_ALPHA;
  int filters = PNG_ALL_FILTERS;
  int level = 6;
  int windowBits = 15;
  std::size_t chunkBytes = 8192;  // of each image data chunk
  bool text = false;              // a text chunk before and after the image data
  bool transparency = false;      // a tRNS colour (RGB only)
  bool interlaced = false;
};

void Append(png_structp png, png_bytep data, std::size_t count) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// A picture of noise over a gradient, so that every filter has work to do.
Bytes WritePng(std::uint32_t width, std::uint32_t height, const Written& how, unsigned seed = 1) {
  Bytes file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the picture";
    return {};
  }
  png_set_write_fn(png, &file, Append, nullptr);
  png_set_IHDR(png, info, width, height, 8, how.colour, how.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, how.filters);
  png_set_compression_level(png, how.level);
  png_set_compression_window_bits(png, how.windowBits);
  png_set_compression_buffer_size(png, how.chunkBytes);
  png_color_16 key{};
  key.red = 10;
  key.green = 20;
  key.blue = 30;
  if (how.transparency) png_set_tRNS(png, info, nullptr, 0, &key);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Comment");
  text.text = const_cast<png_charp>("before the image data");
  if (how.text) png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  const unsigned channels = how.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  const int passes = png_set_interlace_handling(png);
  std::vector<std::uint8_t> row(std::size_t{width} * channels);
  unsigned state = seed;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        for (unsigned c = 0; c < channels; ++c) {
          state = state * 1103515245u + 12345u;
          row[std::size_t{x} * channels + c] = static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) + (state >> 28));
        }
      }
      // Some pixels of the transparent colour.
      if (how.transparency && width > 1) {
        row[0] = 0;
        row[1] = 10;
        row[2] = 0;
        row[3] = 20;
        row[4] = 0;
        row[5] = 30;
      }
      png_write_row(png, row.data());
    }
  }
  if (how.text) {
    text.text = const_cast<png_charp>("after the image data");
    png_set_text(png, info, &text, 1);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

// Every chunk's checksum made right again.
void FixChecksums(Bytes& file) {
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = png_get_uint_32(file.data() + at);
    if (at + 12 + length > file.size()) return;
    const uLong crc = crc32(0, file.data() + at + 4, 4 + length);
    png_save_uint_32(file.data() + at + 8 + length, static_cast<png_uint_32>(crc));
    at += 12 + length;
  }
}

// Where the first image data chunk's data starts, and its length.
std::pair<std::size_t, std::uint32_t> FirstImageData(const Bytes& file) {
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = png_get_uint_32(file.data() + at);
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) return {at + 8, length};
    at += 12 + length;
  }
  return {0, 0};
}

// The same file with its zlib header declaring the full 32 KiB window, which
// libpng's writer narrows for small pictures (and the plain path leaves to
// libpng): a window at least as wide as the data needs changes nothing.
Bytes WithFullWindow(Bytes file) {
  const auto [start, length] = FirstImageData(file);
  if (length < 2) return file;
  file[start] = 0x78;
  const unsigned level = file[start + 1] & 0xE0u;
  file[start + 1] = static_cast<std::uint8_t>(level + (31 - (0x7800u + level) % 31) % 31);
  FixChecksums(file);
  return file;
}

// The filtered rows, inflated from all image data chunks.
Bytes Inflated(const Bytes& file, std::size_t size) {
  Bytes compressed;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = png_get_uint_32(file.data() + at);
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  Bytes rows(size);
  uLongf got = size;
  EXPECT_EQ(uncompress(rows.data(), &got, compressed.data(), compressed.size()), Z_OK);
  rows.resize(got);
  return rows;
}

// The file's header, then `rows` deflated whole (checksums right) as one
// image data chunk, then the end.
Bytes WithRows(const Bytes& file, const Bytes& rows) {
  Bytes out(file.begin(), file.begin() + 8 + 12 + 13);  // signature and header chunk
  auto chunk = [&](const char* type, const Bytes& data) {
    std::uint8_t head[8];
    png_save_uint_32(head, static_cast<png_uint_32>(data.size()));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), 4, 0);
  };
  uLongf size = compressBound(rows.size());
  Bytes compressed(size);
  EXPECT_EQ(compress2(compressed.data(), &size, rows.data(), rows.size(), 9), Z_OK);
  compressed.resize(size);
  chunk("IDAT", compressed);
  chunk("IEND", {});
  FixChecksums(out);
  return out;
}

struct Outcome {
  picture::Result result;
  std::uint32_t width;
  std::uint32_t height;
  Bytes pixels;
};

Outcome Run(const Bytes& file, picture::Result (*decode)(picture::Source&, picture::Budget&, picture::Picture&)) {
  picture::MemorySource source(file);
  picture::Budget budget;
  picture::Picture out;
  const picture::Result result = decode(source, budget, out);
  if (result != picture::Result::kOk || out.empty()) return {result, 0, 0, {}};
  return {result, out.width(), out.height(), Bytes(out.pixels(), out.pixels() + out.bytes())};
}

// The layer's PNG decode gives what libpng alone gives.
void ExpectAsLibpng(const Bytes& file, const std::string& what) {
  const Outcome plain = Run(file, picture::DecodePng);
  const Outcome libpng = Run(file, picture::DecodePngWithLibpng);
  EXPECT_EQ(plain.result, libpng.result) << what;
  EXPECT_EQ(plain.width, libpng.width) << what;
  EXPECT_EQ(plain.height, libpng.height) << what;
  if (plain.pixels != libpng.pixels) {
    const auto [mine, theirs] =
        std::mismatch(plain.pixels.begin(), plain.pixels.end(), libpng.pixels.begin(), libpng.pixels.end());
    ADD_FAILURE() << what << ": the pixels differ from byte " << (mine - plain.pixels.begin());
  }
}

TEST(PlainPng, EveryFilterAndSizeGivesLibpngsBytes) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const std::uint32_t sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 7}, {33, 4}, {257, 3}, {64, 64}};
  for (const int colour : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    for (const int filter : filters) {
      for (const auto& size : sizes) {
        for (const int level : {0, 9}) {
          const Written how{.colour = colour, .filters = filter, .level = level};
          const std::string what = "colour " + std::to_string(colour) + " filters " + std::to_string(filter) + " " +
                                   std::to_string(size[0]) + "x" + std::to_string(size[1]) + " level " +
                                   std::to_string(level);
          const Bytes file = WritePng(size[0], size[1], how);
          ExpectAsLibpng(file, what);
          ExpectAsLibpng(WithFullWindow(file), what + ", full window");
        }
      }
    }
  }
}

// Layouts the plain path takes (split or text chunks) and ones it must leave
// to libpng (transparency, a small window, interlacing).
TEST(PlainPng, OtherLayoutsGiveLibpngsBytes) {
  const struct {
    const char* name;
    Written how;
  } layouts[] = {
      {"many image data chunks", {.chunkBytes = 64}},
      {"text before and after", {.text = true}},
      {"RGB with a transparent colour", {.colour = PNG_COLOR_TYPE_RGB, .transparency = true}},
      {"a 512-byte window", {.level = 9, .windowBits = 9}},
      {"interlaced", {.interlaced = true}},
  };
  for (const auto& layout : layouts) ExpectAsLibpng(WritePng(70, 40, layout.how), layout.name);
}

TEST(PlainPng, TheConformanceSuiteGivesLibpngsResults) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite / "png")) {
    if (entry.path().extension() != ".png") continue;
    ExpectAsLibpng(ReadBytes(entry.path()), entry.path().filename().string());
    ++files;
  }
  EXPECT_GT(files, 150);
}

// Rows that inflate whole, with every checksum right, yet are not the
// picture's: a filter PNG does not have, a row short, a row's worth too many.
TEST(PlainPng, WrongRowsAreTakenAsLibpngTakesThem) {
  for (const int colour : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    const std::uint32_t width = 40, height = 30;
    const std::size_t rowBytes = width * (colour == PNG_COLOR_TYPE_RGB ? 3u : 4u) + 1;
    const Bytes file = WritePng(width, height, {.colour = colour});
    const Bytes rows = Inflated(file, rowBytes * height);
    ASSERT_EQ(rows.size(), rowBytes * height);
    ExpectAsLibpng(WithRows(file, rows), "as written");
    for (const std::uint32_t row : {0u, 1u, height - 1}) {
      Bytes badFilter = rows;
      badFilter[row * rowBytes] = 5;
      ExpectAsLibpng(WithRows(file, badFilter), "filter 5 in row " + std::to_string(row));
    }
    ExpectAsLibpng(WithRows(file, Bytes(rows.begin(), rows.end() - 1)), "a byte short");
    ExpectAsLibpng(WithRows(file, Bytes(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(rowBytes))),
                   "a row short");
    Bytes longer = rows;
    longer.insert(longer.end(), rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rowBytes));
    ExpectAsLibpng(WithRows(file, longer), "a row too many");
  }
}

// Damaged image data whose chunk checksums are right: bytes changed through
// the compressed stream, and a stream cut short.
TEST(PlainPng, DamagedImageDataIsTakenAsLibpngTakesIt) {
  for (const int colour : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    const Bytes squeezed = WithFullWindow(WritePng(40, 30, {.colour = colour, .level = 9}, 7));
    const auto [at, size] = FirstImageData(squeezed);
    for (std::uint32_t offset = 0; offset < size; offset += std::max<std::uint32_t>(1, size / 97)) {
      for (const unsigned flip : {0x01u, 0x80u, 0xFFu}) {
        Bytes damaged = squeezed;
        damaged[at + offset] = static_cast<std::uint8_t>(damaged[at + offset] ^ flip);
        FixChecksums(damaged);
        ExpectAsLibpng(damaged, "byte " + std::to_string(offset) + " xor " + std::to_string(flip));
      }
    }
    for (const std::uint32_t cut : {1u, 4u, 5u, size / 2}) {
      Bytes shortened = squeezed;
      shortened.erase(shortened.begin() + static_cast<std::ptrdiff_t>(at + size - cut),
                      shortened.begin() + static_cast<std::ptrdiff_t>(at + size));
      png_save_uint_32(shortened.data() + at - 8, size - cut);
      FixChecksums(shortened);
      ExpectAsLibpng(shortened, "cut by " + std::to_string(cut));
    }
  }
}

}  // namespace
