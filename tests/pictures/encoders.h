// Files of every format the layer reads, written by the formats' own
// libraries (PNG, JPEG, GIF, TIFF) or byte by byte (BMP, ICO), from pictures
// whose pixels the tests know.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A picture the tests know: B, G, R, A, rows top to bottom.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return bgra.data() + (std::size_t{y} * width + x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return bgra.data() + (std::size_t{y} * width + x) * 4;
  }
};

// Every pixel different, alpha varied when `withAlpha`, else 255.
Pixels Gradient(std::uint32_t width, std::uint32_t height, bool withAlpha);
// Four solid quadrants of the given colours (B, G, R each), for lossy formats.
Pixels Quadrants(std::uint32_t width, std::uint32_t height, const std::uint8_t (&colours)[4][3]);

struct JpegOptions {
  bool progressive = false;
  bool grey = false;
  bool cmyk = false;  // Adobe-style inverted CMYK, as Photoshop writes it
  int quality = 100;
  bool subsampled = false;  // libjpeg's own sampling (4:2:0 colour), else every sample kept
};
std::vector<std::uint8_t> EncodeJpeg(const Pixels& pixels, const JpegOptions& options);

// An 8-bit RGBA PNG, written by libpng's simplified interface.
std::vector<std::uint8_t> EncodePng(const Pixels& pixels);

// An 8-bit RGB or RGBA PNG of noise over a gradient, so that every filter has
// work to do, written by libpng's full interface as the options ask.
struct NoisePngOptions {
  int colour = 6;      // PNG_COLOR_TYPE_RGB_ALPHA; 2 for RGB
  int filters = 0xF8;  // PNG_ALL_FILTERS
  int level = 6;
  int windowBits = 15;
  std::size_t chunkBytes = 8192;  // of each image data chunk
  bool text = false;              // a text chunk before and after the image data
  bool transparency = false;      // a tRNS colour (RGB only)
  bool interlaced = false;
};
std::vector<std::uint8_t> NoisePng(std::uint32_t width, std::uint32_t height, const NoisePngOptions& how,
                                   unsigned seed = 1);

// A two-frame GIF: the first frame is `frame` placed at (left, top) on a
// screen of screenWidth x screenHeight, drawn with `palette` (at most 256
// B, G, R entries) from `indices`; `transparent` is its transparent index or
// -1. The second frame covers the whole screen with index 0 and must never show.
struct GifFrame {
  std::uint32_t screenWidth = 0, screenHeight = 0;
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices = {};
  std::vector<std::uint8_t> palette = {};  // B, G, R
  int transparent = -1;
  bool interlaced = false;
};
std::vector<std::uint8_t> EncodeGif(const GifFrame& frame);

struct TiffOptions {
  enum Layout { kRgb, kRgbaStraight, kRgbaPremultiplied, kGrey, kGreyInverted, kPalette, kRgb16 } layout = kRgb;
  bool tiled = false;
  bool separatePlanes = false;
  bool bottomUp = false;          // orientation tag: first row is the bottom one
  bool secondPage = false;        // append a page of other pixels
  std::uint16_t compression = 1;  // COMPRESSION_NONE
};
// Writes `pixels` as the layout asks; for kGrey and kPalette the picture must
// hold only greys or at most 256 colours.
std::vector<std::uint8_t> EncodeTiff(const Pixels& pixels, const TiffOptions& options);

// BMP, written byte by byte.
struct BmpOptions {
  unsigned bits = 24;
  enum Header { kCore = 12, kInfo = 40, kV4 = 108, kV5 = 124 } header = kInfo;
  bool topDown = false;
  bool bitfields = false;  // 16 or 32 bits with masks (alpha mask with kV4/kV5)
};
// Palette depths take the picture's colours as the palette (at most 2^bits).
std::vector<std::uint8_t> EncodeBmp(const Pixels& pixels, const BmpOptions& options);

// A bottom-up BMP as stored in an icon: 40-byte header with doubled height,
// colour rows, AND mask (1 where alpha is 0).
std::vector<std::uint8_t> EncodeIconBmp(const Pixels& pixels, unsigned bits, bool alphaBytes);
struct IconEntry {
  std::uint32_t width, height;
  unsigned bits;
  std::vector<std::uint8_t> data;
};
std::vector<std::uint8_t> EncodeIco(const std::vector<IconEntry>& entries);

// A BMP around hand-written RLE data (`bits` 8 or 4) over a palette of four
// colours: blue, green, red, grey.
std::vector<std::uint8_t> RleBmp(std::uint32_t width, std::uint32_t height, unsigned bits,
                                 const std::vector<std::uint8_t>& data);

// Netpbm's PAM, RGB or RGB_ALPHA: ImageMagick reads it exactly, with no
// colour management.
std::vector<std::uint8_t> EncodePam(const Pixels& pixels, bool alpha);
