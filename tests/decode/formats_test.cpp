// JPEG, GIF, TIFF, BMP and ICO files made by the tests, decoded through GDI+
// and compared with the pixels they were made from; files made by ImageMagick
// compared with the PNG they were converted from.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "decode_support.h"
#include "encoders.h"

namespace {

const std::filesystem::path kSuite = PNGSUITE_DIR;

// How far each sample may stray, per pixel.
using Tolerance = int (*)(const std::uint8_t* expected);
// The default tolerance: every sample must match.
int Exact(const std::uint8_t*) { return 0; }

void ExpectPixels(const Loaded& loaded, const Pixels& expected, Tolerance tolerance = Exact) {
  // ASSERT leaves this function at once. The size checks must come before the loop, which indexes
  // the loaded pixels by the expected size.
  ASSERT_EQ(loaded.status, Gdiplus::Ok);
  ASSERT_EQ(loaded.width, expected.width);
  ASSERT_EQ(loaded.height, expected.height);
  int reported = 0;
  for (std::uint32_t y = 0; y < expected.height; ++y) {
    for (std::uint32_t x = 0; x < expected.width; ++x) {
      const std::uint8_t* want = expected.at(x, y);
      const std::uint8_t* got = loaded.bgra.data() + (std::size_t{y} * expected.width + x) * 4;
      // The tolerance is given the expected pixel because for some formats the error depends on
      // its alpha.
      const int allowed = tolerance(want);
      for (int c = 0; c < 4; ++c) {
        // Alpha must match exactly whatever the tolerance. The counter moves only on a mismatch,
        // since && stops before it otherwise, and ends the messages after five so that a wrong
        // picture does not flood the log.
        if (std::abs(int{want[c]} - int{got[c]}) > (c == 3 ? 0 : allowed) && reported++ < 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") sample " << c << ": expected " << int{want[c]} << ", got "
                        << int{got[c]};
        }
      }
    }
  }
}

// The default name ends in .png for every format, so a decoder that went by the extension would
// fail these tests.
Loaded LoadBytes(const std::vector<std::uint8_t>& bytes, const std::string& name = "picture.png") {
  // The directory is deleted on return, which is fine because Loaded holds its own copy of the
  // pixels.
  const ScratchDir dir;
  WriteBytes(dir.path() / name, bytes);
  return LoadThroughGdiplus(dir.path() / name);
}

Pixels Opaque(Pixels pixels) {
  // Alpha is the fourth byte of each pixel, so the walk starts at 3 and goes in steps of 4.
  for (std::size_t i = 3; i < pixels.bgra.size(); i += 4) pixels.bgra[i] = 255;
  return pixels;
}

// A picture of at most `count` distinct colours (all different from black).
Pixels FewColours(std::uint32_t width, std::uint32_t height, unsigned count) {
  // Supplies the size and the alpha bytes; the loop below replaces just the three colour samples.
  Pixels pixels = Gradient(width, height, false);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Each row starts three colours further on than the one below it in number, so neighbouring
      // rows differ and a row in the wrong place is noticed.
      const unsigned i = (x + 3 * y) % count;
      std::uint8_t* p = pixels.at(x, y);
      // The sums wrap at 256: i = 3 gives 40 + 291 = 331, stored as 75. As 97 is odd, this sample
      // alone differs for each i below 256, so up to 256 colours stay distinct.
      p[0] = static_cast<std::uint8_t>(40 + i * 97);
      p[1] = static_cast<std::uint8_t>(250 - i * 31);
      p[2] = static_cast<std::uint8_t>(i * 13 + 1);
    }
  }
  return pixels;
}

Pixels Greys(std::uint32_t width, std::uint32_t height) {
  Pixels pixels = Gradient(width, height, false);
  // The assignment runs from right to left: the red sample, third in B, G, R, A order, is copied
  // to green and then to blue.
  for (std::size_t i = 0; i < pixels.bgra.size(); i += 4) pixels.bgra[i] = pixels.bgra[i + 1] = pixels.bgra[i + 2];
  return pixels;
}

// ---------------------------------------------------------------- JPEG

constexpr std::uint8_t kColourQuadrants[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {40, 120, 200}};
// Equal samples in each colour, because a greyscale file could not give back anything else.
constexpr std::uint8_t kGreyQuadrants[4][3] = {{0, 0, 0}, {255, 255, 255}, {90, 90, 90}, {200, 200, 200}};

struct JpegCase {
  const char* name;
  JpegOptions options;
  // Chooses the grey quadrants; it has to agree with options.grey, or coloured input would be
  // compared with grey output.
  bool grey;
};

class JpegFile : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegFile, DecodesToItsColours) {
  const JpegCase& c = GetParam();
  const Pixels pixels = Quadrants(32, 32, c.grey ? kGreyQuadrants : kColourQuadrants);
  // Whole 8 x 8 blocks of one colour, no subsampling, quality 100: only the
  // colour conversion rounds, and CMYK's black channel a little more.
  ExpectPixels(LoadBytes(EncodeJpeg(pixels, c.options)), pixels, [](const std::uint8_t*) { return 3; });
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegFile,
                         testing::Values(JpegCase{"Baseline", {}, false},
                                         JpegCase{"Progressive", {.progressive = true}, false},
                                         JpegCase{"Greyscale", {.grey = true}, true},
                                         JpegCase{"ProgressiveGreyscale", {.progressive = true, .grey = true}, true},
                                         JpegCase{"AdobeCmyk", {.cmyk = true}, false}),
                         [](const testing::TestParamInfo<JpegCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- GIF

class GifFile : public testing::TestWithParam<bool> {};

TEST_P(GifFile, ShowsTheFirstFrameWithTransparency) {
  // The frame covers columns 2 to 6 and rows 1 to 9 of the 9 x 11 screen, leaving a border on all
  // four sides that the decoder has to fill itself.
  GifFrame frame{.screenWidth = 9, .screenHeight = 11, .left = 2, .top = 1, .width = 5, .height = 9};
  // Four entries of three bytes in blue, green, red order, since they are copied unchanged into
  // the expected pixels. Entry 3, the transparent one, has a colour of its own, so losing that
  // colour is noticed.
  frame.palette = {10, 20, 30, 200, 100, 50, 0, 0, 255, 77, 77, 77};
  frame.transparent = 3;
  frame.interlaced = GetParam();
  // The first row reads 0, 3, 2, 1, 0, so all four entries occur. Adding i / 5 shifts the pattern
  // by row, which makes interlaced rows put back in the wrong order visible.
  for (std::uint32_t i = 0; i < frame.width * frame.height; ++i)
    frame.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 5) % 4));

  // Outside the frame: transparent black; at the transparent index, that
  // entry's colour with alpha 0, as GDI+ reads a GIF's palette.
  Pixels expected{frame.screenWidth, frame.screenHeight,
                  std::vector<std::uint8_t>(std::size_t{frame.screenWidth} * frame.screenHeight * 4, 0)};
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      // Indices are in display order even for an interlaced frame; the encoder does the
      // reordering.
      const std::uint8_t index = frame.indices[y * frame.width + x];
      std::uint8_t* p = expected.at(frame.left + x, frame.top + y);
      std::copy_n(&frame.palette[3 * index], 3, p);
      p[3] = index == 3 ? 0 : 255;
    }
  }
  ExpectPixels(LoadBytes(EncodeGif(frame)), expected);
}

// "Progressive" here simply means not interlaced.
INSTANTIATE_TEST_SUITE_P(Interlace, GifFile, testing::Bool(), [](const testing::TestParamInfo<bool>& test) {
  return std::string(test.param ? "Interlaced" : "Progressive");
});

// ---------------------------------------------------------------- TIFF

using Layout = TiffOptions::Layout;

// Alpha divided back out of premultiplied colours cannot be more exact than
// half a step of the colour times 255 / alpha.
int AfterPremultiplying(const std::uint8_t* expected) { return expected[3] == 0 ? 0 : 255 / expected[3] + 1; }

// Fully transparent pixels keep no colour once premultiplied.
Pixels ClearTransparent(Pixels pixels) {
  // Blue, green and red go to 0 where alpha is 0, and other pixels keep their samples.
  for (std::size_t i = 0; i < pixels.bgra.size(); i += 4) {
    if (pixels.bgra[i + 3] == 0) pixels.bgra[i] = pixels.bgra[i + 1] = pixels.bgra[i + 2] = 0;
  }
  return pixels;
}

struct TiffCase {
  const char* name;
  TiffOptions options;
};

class TiffFile : public testing::TestWithParam<TiffCase> {};

TEST_P(TiffFile, DecodesTheFirstPage) {
  const TiffOptions& options = GetParam().options;
  const bool alpha = options.layout == Layout::kRgbaStraight || options.layout == Layout::kRgbaPremultiplied;
  Pixels pixels = Gradient(20, 18, alpha);
  if (options.layout == Layout::kGrey || options.layout == Layout::kGreyInverted) pixels = Greys(20, 18);
  // On 20 x 18 pixels x + 3 * y reaches 19 + 51 = 70, so 71 of the 200 colours are used, well
  // within a palette of 256.
  if (options.layout == Layout::kPalette) pixels = FewColours(20, 18, 200);
  // libtiff's own reader (planes, palettes, orientation) hands out
  // premultiplied alpha, which the layer divides out again.
  const bool premultiplied = alpha && (options.layout == Layout::kRgbaPremultiplied || options.separatePlanes);
  // The tolerance grows as alpha falls: 255 / 255 + 1 = 2 for an opaque pixel, 255 / 51 + 1 = 6 at
  // alpha 51. At alpha 0 it is 0, which works only because ClearTransparent has set the expected
  // colour to 0 as well.
  ExpectPixels(LoadBytes(EncodeTiff(pixels, options)), premultiplied ? ClearTransparent(pixels) : pixels,
               premultiplied ? AfterPremultiplying : Exact);
}

// The compression values are the ones TIFF itself stores: 5 is LZW, 8 Deflate and 32773 PackBits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffFile,
    testing::Values(TiffCase{"Rgb", {}}, TiffCase{"RgbLzw", {.compression = 5}},
                    TiffCase{"StraightAlphaDeflate", {.layout = Layout::kRgbaStraight, .compression = 8}},
                    TiffCase{"PremultipliedAlpha", {.layout = Layout::kRgbaPremultiplied}},
                    TiffCase{"Grey", {.layout = Layout::kGrey, .compression = 32773}},
                    TiffCase{"GreyWhiteIsZero", {.layout = Layout::kGreyInverted}},
                    TiffCase{"Palette", {.layout = Layout::kPalette}}, TiffCase{"Rgb16", {.layout = Layout::kRgb16}},
                    TiffCase{"TiledStraightAlpha", {.layout = Layout::kRgbaStraight, .tiled = true}},
                    TiffCase{"TiledGrey", {.layout = Layout::kGrey, .tiled = true, .compression = 5}},
                    TiffCase{"SeparatePlanes", {.separatePlanes = true}},
                    TiffCase{"SeparatePlanesAlpha", {.layout = Layout::kRgbaStraight, .separatePlanes = true}},
                    TiffCase{"BottomUp", {.bottomUp = true}},
                    // Uncompressed tiles through libtiff's own reader, for the orientation.
                    TiffCase{"TiledBottomUp", {.tiled = true, .bottomUp = true}},
                    TiffCase{"TwoPages", {.secondPage = true}}),
    [](const testing::TestParamInfo<TiffCase>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- BMP

// An n-bit channel as the layer widens it to 8 bits.
std::uint8_t Widen(std::uint8_t value, int bits) {
  // The largest value the channel can hold: 31 for 5 bits, 63 for 6.
  const unsigned largest = (1u << bits) - 1;
  // Drops the low bits as the file does, then scales with rounding. In 5 bits 200 becomes 25, and
  // (25 * 255 + 15) / 31 = 206; in 6 bits it becomes 50 and then 202. Repeating the high bits
  // instead can give slightly different values.
  return static_cast<std::uint8_t>(((value >> (8 - bits)) * 255 + largest / 2) / largest);
}

struct BmpCase {
  const char* name;
  BmpOptions options;
  unsigned colours;  // 0: a gradient
};

class BmpFile : public testing::TestWithParam<BmpCase> {};

TEST_P(BmpFile, DecodesToItsPixels) {
  const BmpCase& c = GetParam();
  // Alpha is expected to survive only with 32 bits, masks and a V4 or later header. The comparison
  // relies on the header kinds being declared in order of age.
  const bool alpha = c.options.bits == 32 && c.options.bitfields && c.options.header >= BmpOptions::kV4;
  // Odd widths, so that rows need padding at every depth.
  const Pixels pixels = c.colours != 0 ? FewColours(13, 7, c.colours) : Gradient(13, 7, alpha);
  // Without an alpha mask the fourth byte means nothing, so the picture must come back opaque.
  Pixels expected = alpha ? pixels : Opaque(pixels);
  if (c.options.bits == 16) {
    // Plain 16-bit files hold 5 bits a channel; the ones with masks here are 5-6-5, with the extra
    // bit in green.
    const bool wideGreen = c.options.bitfields;
    for (std::size_t i = 0; i < expected.bgra.size(); i += 4) {
      expected.bgra[i] = Widen(expected.bgra[i], 5);
      expected.bgra[i + 1] = Widen(expected.bgra[i + 1], wideGreen ? 6 : 5);
      expected.bgra[i + 2] = Widen(expected.bgra[i + 2], 5);
    }
  }
  ExpectPixels(LoadBytes(EncodeBmp(pixels, c.options)), expected);
}

// The last number is the count of colours and must fit the depth: at most 2 for one bit, 16 for
// four, 256 for eight. It is 0 where the file has no palette.
INSTANTIATE_TEST_SUITE_P(
    Depths, BmpFile,
    testing::Values(
        BmpCase{"OneBit", {.bits = 1}, 2}, BmpCase{"FourBits", {.bits = 4}, 16}, BmpCase{"EightBits", {.bits = 8}, 200},
        BmpCase{"EightBitsCoreHeader", {.bits = 8, .header = BmpOptions::kCore}, 100},
        BmpCase{"TwentyFourBits", {.bits = 24}, 0}, BmpCase{"TwentyFourBitsTopDown", {.bits = 24, .topDown = true}, 0},
        BmpCase{"TwentyFourBitsCoreHeader", {.bits = 24, .header = BmpOptions::kCore}, 0},
        BmpCase{"ThirtyTwoBitsFourthByteUnused", {.bits = 32}, 0},
        BmpCase{"ThirtyTwoBitsMasksWithoutAlpha", {.bits = 32, .bitfields = true}, 0},
        BmpCase{"ThirtyTwoBitsV4AlphaMask", {.bits = 32, .header = BmpOptions::kV4, .bitfields = true}, 0},
        BmpCase{"ThirtyTwoBitsV5AlphaMaskTopDown",
                {.bits = 32, .header = BmpOptions::kV5, .topDown = true, .bitfields = true},
                0},
        BmpCase{"SixteenBits555", {.bits = 16}, 0}, BmpCase{"SixteenBits565", {.bits = 16, .bitfields = true}, 0}),
    [](const testing::TestParamInfo<BmpCase>& test) { return std::string(test.param.name); });

// Rows as the file gives them, bottom first; '.' is a pixel the data skips.
Pixels FromRows(std::uint32_t width, const std::vector<std::string>& bottomFirst) {
  // The digit in a row string is the index here: 0 is blue, 1 green, 2 red and 3 a dark grey. The
  // strings may hold no digit above 3.
  const std::uint8_t colours[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 255}};
  const auto height = static_cast<std::uint32_t>(bottomFirst.size());
  // Pixels start as transparent black, which is what the decoder must leave where the data skips
  // them.
  Pixels pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
  for (std::uint32_t i = 0; i < height; ++i) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const char c = bottomFirst[i][x];
      // The first string is the bottom row, so with four rows i = 0 lands on y = 3.
      if (c != '.') std::copy_n(colours[c - '0'], 4, pixels.at(x, height - 1 - i));
    }
  }
  return pixels;
}

// In a byte pair a nonzero first byte is a run length. After a 0, the second byte is 0 for end of
// line, 1 for end of bitmap, 2 for a jump with two more bytes, and from 3 up a count of literal
// pixels, padded to an even number of bytes.
TEST(BmpRle, EightBitRunsLiteralsAndJumps) {
  const std::vector<std::uint8_t> data = {3, 1, 0, 3, 2, 0, 1, 0,  // run of three 1s, literal 2 0 1 padded to even
                                          0, 0,                    // end of line
                                          0, 2, 2, 1,   // jump right 2, down 1: row 1 is skipped from here on
                                          2, 3, 0, 0,   // run of two 3s, end of line
                                          6, 2, 0, 1};  // row 3, then end of bitmap
  // The jump starts at the left of row 1 and goes right 2 and down 1, so the run of 3s begins at
  // column 2 of row 2. Row 1 and the rest of row 2 stay transparent.
  ExpectPixels(LoadBytes(RleBmp(6, 4, 8, data)), FromRows(6, {"111201", "......", "..33..", "222222"}));
}

// A run alternates between the two nibbles of its byte: 5, 0x12 gives 1 2 1 2 1. The literal 3 0 1
// takes 0x30 0x10 with the last nibble unused; that is already two bytes, so no padding byte
// follows.
TEST(BmpRle, FourBitNibblePairsLiteralsAndJumps) {
  const std::vector<std::uint8_t> data = {5,    0x12, 0, 3,
                                          0x30, 0x10, 0, 0,  // 1 2 1 2 1, literal 3 0 1 in two bytes, end of line
                                          0,    2,    1, 0,  // jump right 1 on the same row
                                          3,    0x23, 0, 0,  // 2 3 2, end of line
                                          0,    1};          // end of bitmap: the top row stays skipped
  // The first row has 5 + 3 = 8 of its 9 pixels, so its last one stays transparent as well.
  ExpectPixels(LoadBytes(RleBmp(9, 3, 4, data)), FromRows(9, {"12121301.", ".232.....", "........."}));
}

// ---------------------------------------------------------------- ICO

std::vector<std::uint8_t> SuitePng(const char* name) { return ReadBytes(kSuite / "png" / name); }

TEST(IcoFile, TakesThePngWhenItIsTheLargest) {
  // The largest image stands between two smaller ones, so taking simply the first or the last
  // entry fails.
  const std::vector<std::uint8_t> icon = EncodeIco({{16, 16, 4, EncodeIconBmp(FewColours(16, 16, 16), 4, false)},
                                                    {32, 32, 32, SuitePng("basn6a08.png")},
                                                    {24, 24, 8, EncodeIconBmp(FewColours(24, 24, 50), 8, false)}});
  const Loaded fromIcon = LoadBytes(icon, "picture.ico");
  const Loaded fromPng = LoadThroughGdiplus(kSuite / "png" / "basn6a08.png");
  ASSERT_EQ(fromIcon.status, Gdiplus::Ok);
  EXPECT_EQ(fromIcon.width, 32u);
  // Compared with the same PNG loaded on its own: the icon around it must change nothing.
  EXPECT_EQ(fromIcon.bgra, fromPng.bgra);
}

// 256 pixels a side is written as 0 in the directory.
TEST(IcoFile, ReadsZeroInTheDirectoryAs256) {
  const Pixels large = Gradient(256, 256, true);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 256;
  image.height = 256;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // This is a macro that takes the image and the size by name and sets size to the memory needed;
  // nothing is written yet.
  ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, large.bgra.data(), 0, nullptr));
  std::vector<std::uint8_t> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, large.bgra.data(), 0, nullptr));
  // The size now holds the bytes really written, so anything after the PNG is cut off before it
  // goes into the icon.
  png.resize(size);
  // The directory stores a side in one byte, where 256 does not fit. A decoder that took the 0
  // literally would prefer the 48 pixel image.
  const std::vector<std::uint8_t> icon =
      EncodeIco({{48, 48, 32, EncodeIconBmp(Gradient(48, 48, true), 32, true)}, {256, 256, 32, png}});
  ExpectPixels(LoadBytes(icon), large);
}

TEST(IcoFile, TakesTheLargestBmpWithItsAlphaBytes) {
  const Pixels large = Gradient(48, 48, true);
  // The larger image comes second, so the first entry cannot be right by chance.
  const std::vector<std::uint8_t> icon = EncodeIco(
      {{16, 16, 32, EncodeIconBmp(Gradient(16, 16, true), 32, true)}, {48, 48, 32, EncodeIconBmp(large, 32, true)}});
  ExpectPixels(LoadBytes(icon), large);
}

TEST(IcoFile, TakesTheDeepestOfEqualSizes) {
  const Pixels deep = Gradient(20, 20, true);
  // All three are 20 x 20, so only the depth can decide, and the 32-bit image is neither first nor
  // last.
  const std::vector<std::uint8_t> icon = EncodeIco({{20, 20, 4, EncodeIconBmp(FewColours(20, 20, 3), 4, false)},
                                                    {20, 20, 32, EncodeIconBmp(deep, 32, true)},
                                                    {20, 20, 8, EncodeIconBmp(FewColours(20, 20, 9), 8, false)}});
  ExpectPixels(LoadBytes(icon), deep);
}

// Without alpha bytes (palettes, 24 bits, or 32 bits left at 0) the AND
// mask says which pixels are transparent.
class IcoMask : public testing::TestWithParam<unsigned> {};

TEST_P(IcoMask, MakesMaskedPixelsTransparent) {
  const unsigned bits = GetParam();
  // The colour count stays within the palette, 16 for 4 bits and 100 for 8; deeper images have no
  // palette and use the gradient.
  Pixels pixels = bits <= 8 ? FewColours(11, 10, bits == 4 ? 16 : 100) : Gradient(11, 10, false);
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    // Every third diagonal is transparent. Those pixels keep their colours in the expected
    // picture, so the mask may change alpha and nothing else.
    for (std::uint32_t x = 0; x < pixels.width; ++x) pixels.at(x, y)[3] = (x + y) % 3 == 0 ? 0 : 255;
  }
  ExpectPixels(LoadBytes(EncodeIco({{11, 10, bits, EncodeIconBmp(pixels, bits, false)}})), pixels);
}

// The 32-bit case has all its alpha bytes at 0; a decoder that believed them would show an empty
// icon.
INSTANTIATE_TEST_SUITE_P(Depths, IcoMask, testing::Values(4u, 8u, 24u, 32u));

// ---------------------------------------------------------------- ImageMagick

enum class Source { kGradient, kGradientAlpha, kFewColours, kGreys };

struct Conversion {
  const char* name;
  Source source;
  // Pasted unquoted into a shell command, so it may hold several arguments separated by spaces.
  const char* options;
  const char* target;  // ImageMagick's output format
};

class ImageMagickFile : public testing::TestWithParam<Conversion> {};

TEST_P(ImageMagickFile, DecodesToThePixelsItWasMadeFrom) {
  const Conversion& c = GetParam();
  Pixels pixels = Gradient(29, 23, c.source == Source::kGradientAlpha);
  // Twelve colours are few enough for a palette, so the conversion to one loses nothing and the
  // comparison can be exact.
  if (c.source == Source::kFewColours) pixels = FewColours(29, 23, 12);
  if (c.source == Source::kGreys) pixels = Greys(29, 23);
  const ScratchDir dir;
  // PAM is a plain uncompressed format; the second argument says whether alpha is written, which
  // it is for the alpha source alone.
  WriteBytes(dir.path() / "source.pam", EncodePam(pixels, c.source == Source::kGradientAlpha));
  // Named .png whatever it holds: the content decides.
  const std::filesystem::path made = dir.path() / "converted.png";
  // The format prefix before the output path overrides the .png extension. Both paths are in
  // single quotes for the shell, and 2>&1 puts the tool's errors among the test's output.
  const std::string command = "convert-im6.q16 '" + (dir.path() / "source.pam").string() + "' " + c.options + " " +
                              c.target + ":'" + made.string() + "' 2>&1";
  // A missing converter makes the shell return a nonzero status, so the test fails rather than
  // being skipped.
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (ImageMagick comes with scripts/setup.sh)";
  Loaded converted = LoadThroughGdiplus(made);
  // A converter may keep any colour under a fully transparent pixel.
  for (std::size_t i = 0; i + 3 < converted.bgra.size(); i += 4) {
    // Clears the decoded side; ClearTransparent below does the same to the expected side, so that
    // such pixels compare equal.
    if (converted.bgra[i + 3] == 0) std::fill_n(&converted.bgra[i], 3, 0);
  }
  // No tolerance is given: these formats are lossless, so each sample must match.
  ExpectPixels(converted, c.source == Source::kGradientAlpha ? ClearTransparent(pixels) : pixels);
}

INSTANTIATE_TEST_SUITE_P(Conversions, ImageMagickFile,
                         testing::Values(Conversion{"Bmp24", Source::kGradient, "", "BMP3"},
                                         Conversion{"BmpAlpha", Source::kGradientAlpha, "", "BMP"},
                                         Conversion{"BmpRle8", Source::kFewColours, "-type Palette -compress RLE",
                                                    "BMP3"},
                                         Conversion{"BmpPalette", Source::kFewColours, "-type Palette", "BMP3"},
                                         Conversion{"Gif", Source::kFewColours, "", "GIF"},
                                         Conversion{"GifInterlaced", Source::kFewColours, "-interlace GIF", "GIF"},
                                         Conversion{"TiffAlpha", Source::kGradientAlpha,
                                                    "-define tiff:alpha=unassociated -compress zip", "TIFF"},
                                         Conversion{"TiffGreyLzw", Source::kGreys, "-compress LZW", "TIFF"},
                                         Conversion{"Ico", Source::kGradientAlpha, "", "ICO"}),
                         [](const testing::TestParamInfo<Conversion>& test) { return std::string(test.param.name); });

TEST(ImageMagickJpeg, CmykIsShownInItsColours) {
  const ScratchDir dir;
  const std::filesystem::path made = dir.path() / "opengl_logo.png";
  // ImageMagick makes the picture from a colour alone, so no source file is needed and the CMYK
  // data comes from an encoder other than the tests' own.
  const std::string command =
      "convert-im6.q16 -size 16x8 xc:'rgb(200,40,10)' -colorspace CMYK -quality 100 JPEG:'" + made.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Loaded loaded = LoadThroughGdiplus(made);
  Pixels expected{16, 8, {}};
  // rgb(200,40,10) in blue, green, red, alpha order. Red and blue swapped or inks read inverted
  // would miss by far more than the tolerance.
  for (int i = 0; i < 16 * 8; ++i) expected.bgra.insert(expected.bgra.end(), {10, 40, 200, 255});
  // Leaves room for rounding on the way to CMYK and back and in the JPEG itself; alpha must still
  // be exactly 255.
  ExpectPixels(loaded, expected, [](const std::uint8_t*) { return 4; });
}

}  // namespace
