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
#include "encoders.h"
#include "picture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kSuite = PNGSUITE_DIR;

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

// A chunk: its length, type, data and a checksum (made right by FixChecksums).
void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
  std::uint8_t head[8];
  png_save_uint_32(head, static_cast<png_uint_32>(data.size()));
  std::memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), 4, 0);
}

// The zlib stream of `rows`: header, deflated data, checksum.
Bytes Compressed(const Bytes& rows) {
  uLongf size = compressBound(rows.size());
  Bytes compressed(size);
  EXPECT_EQ(compress2(compressed.data(), &size, rows.data(), rows.size(), 9), Z_OK);
  compressed.resize(size);
  return compressed;
}

// The file's header, then `data` as image data chunks of up to `chunkBytes`
// (checksums right), then the end.
Bytes WithImageData(const Bytes& file, const Bytes& data, std::size_t chunkBytes = SIZE_MAX) {
  Bytes out(file.begin(), file.begin() + 8 + 12 + 13);  // signature and header chunk
  for (std::size_t at = 0; at < data.size(); at += chunkBytes) {
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + chunkBytes));
    AppendChunk(out, "IDAT", Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), end));
  }
  AppendChunk(out, "IEND", {});
  FixChecksums(out);
  return out;
}

// The same with `rows` deflated whole.
Bytes WithRows(const Bytes& file, const Bytes& rows) { return WithImageData(file, Compressed(rows)); }

// The layer's PNG decode gives what libpng alone gives.
void ExpectAsLibpng(const Bytes& file, const std::string& what) {
  ExpectSameDecode(DecodeWith(file, picture::DecodePng), DecodeWith(file, picture::DecodePngWithLibpng), what);
}

TEST(PlainPng, EveryFilterAndSizeGivesLibpngsBytes) {
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const std::uint32_t sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 7}, {33, 4}, {257, 3}, {64, 64}};
  for (const int colour : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
    for (const int filter : filters) {
      for (const auto& size : sizes) {
        for (const int level : {0, 9}) {
          const NoisePngOptions how{.colour = colour, .filters = filter, .level = level};
          const std::string what = "colour " + std::to_string(colour) + " filters " + std::to_string(filter) + " " +
                                   std::to_string(size[0]) + "x" + std::to_string(size[1]) + " level " +
                                   std::to_string(level);
          const Bytes file = NoisePng(size[0], size[1], how);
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
    NoisePngOptions how;
  } layouts[] = {
      {"many image data chunks", {.chunkBytes = 64}},
      {"text before and after", {.text = true}},
      {"RGB with a transparent colour", {.colour = PNG_COLOR_TYPE_RGB, .transparency = true}},
      {"a 512-byte window", {.level = 9, .windowBits = 9}},
      {"interlaced", {.interlaced = true}},
  };
  for (const auto& layout : layouts) ExpectAsLibpng(NoisePng(70, 40, layout.how), layout.name);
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
    const Bytes file = NoisePng(width, height, {.colour = colour});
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
    const Bytes squeezed = WithFullWindow(NoisePng(40, 30, {.colour = colour, .level = 9}, 7));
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

namespace {

// ------------------------------------------------ files both paths refuse

// Files the plain path would take for plain ones, refused (by libpng's path,
// for its reasons): the result, and libpng's own for the file.
struct Refused {
  const char* name;
  Bytes (*make)();
  picture::Result expected;
};

void PrintTo(const Refused& row, std::ostream* out) { *out << row.name; }

class PlainRefusals : public testing::TestWithParam<Refused> {};

TEST_P(PlainRefusals, AreLibpngs) {
  const Bytes file = GetParam().make();
  const Decoded plain = DecodeWith(file, picture::DecodePng);
  EXPECT_EQ(plain.result, GetParam().expected);
  ExpectSameDecode(plain, DecodeWith(file, picture::DecodePngWithLibpng), GetParam().name);
}

// The rows of a 40 x 30 RGBA picture, filtered, as stored.
Bytes Rows(const Bytes& file) { return Inflated(file, 30 * (40 * 4 + 1)); }

// The deflated rows end, and the image data goes on after them (before the
// rows' checksum) for more than libpng's path reads beyond the last row; in
// chunks no longer than the rows, as the plain path takes them.
Bytes DataAfterTheLastRow() {
  const Bytes file = NoisePng(40, 30, {});
  Bytes data = Compressed(Rows(file));
  data.insert(data.end() - 4, 32 * 1024, 0);
  return WithImageData(file, data, 4096);
}

// The image data in two runs with another chunk between them: libpng's rows
// end where it meets that chunk. The chunk holds the same bytes as the
// second run, so that a decoder that took the chunk after the first run for
// image data would find the rows whole.
Bytes ImageDataSplitByAnotherChunk() {
  const Bytes file = NoisePng(40, 30, {});
  const Bytes data = Compressed(Rows(file));
  const Bytes first(data.begin(), data.begin() + 100);
  const Bytes second(data.begin() + 100, data.end());
  Bytes out(file.begin(), file.begin() + 8 + 12 + 13);
  AppendChunk(out, "IDAT", first);
  AppendChunk(out, "prIv", second);
  AppendChunk(out, "IDAT", second);
  AppendChunk(out, "IEND", {});
  FixChecksums(out);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Plain, PlainRefusals,
                         testing::Values(Refused{"DataAfterTheLastRow", DataAfterTheLastRow, picture::Result::kCorrupt},
                                         Refused{"ImageDataSplitByAnotherChunk", ImageDataSplitByAnotherChunk,
                                                 picture::Result::kCorrupt}),
                         [](const testing::TestParamInfo<Refused>& test) { return std::string(test.param.name); });

}  // namespace
