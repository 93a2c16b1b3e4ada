// Crafted files: pictures that claim much from few bytes, written exactly as
// their format allows (every checksum right), for the tests of the decoders'
// limits and for measuring what they cost (decode_cost).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

// PNG of one colour (all samples 0), any size, type and depth: the rows are
// deflated as they are made, so even the largest costs little to write.
Bytes FlatPng(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced);
// A header claiming width x height, then an empty image data chunk and the
// end: nothing to decode, everything to allocate.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height);
// A 1 x 1 PNG whose compressed data goes on for `extra` bytes of deflated
// zeros after the picture's one row.
Bytes PngWithDataBeyond(std::uint64_t extra);
// A 1 x 1 PNG with `chunks` compressed text chunks, each inflating to
// `inflated` bytes.
Bytes PngWithTextBombs(int chunks, std::uint32_t inflated);

struct ProgressiveJpeg {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  bool grey = true;
  bool arithmetic = false;
  // When 0 to 10: every coefficient of every component sent first without
  // its `lowBits` low bits, then one more bit a scan ((lowBits + 1) scans a
  // coefficient; 10 gives the most scans a valid 8-bit file can have).
  // Otherwise libjpeg's own script.
  int lowBits = -1;
};
// A progressive JPEG of one flat colour.
Bytes FlatProgressiveJpeg(const ProgressiveJpeg& options);
// The JPEG file with its frame header made to claim width x height.
Bytes ClaimingJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height);
// The JPEG file with comment segments after its start, `bytes` of them in
// all: a file that large is allowed the work of a far larger picture.
Bytes PaddedJpeg(Bytes jpeg, std::uint64_t bytes);
// A baseline JPEG of one flat colour, grey or 4:2:0 colour; arithmetic-coded
// when asked.
Bytes FlatBaselineJpeg(std::uint32_t width, std::uint32_t height, bool grey, bool arithmetic = false);

// A one-strip 8-bit grey TIFF, written byte by byte around `strip`, the
// strip's data as stored under `compression`.
Bytes TiffAround(std::uint32_t width, std::uint32_t height, std::uint16_t compression, const Bytes& strip,
                 std::uint16_t samples = 1, std::uint16_t photometric = 1);
// A tiled 8-bit grey TIFF of width x height pixels in tiles of
// tileWidth x tileHeight, each stored as that many zero bytes.
Bytes TiledTiff(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth, std::uint32_t tileHeight);

// A TIFF of one colour written by libtiff, in strips of `rowsPerStrip` rows
// (0: libtiff's choice) under `compression`: samples of `bits` bits.
Bytes FlatTiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression, std::uint16_t samples,
               std::uint16_t bits, std::uint32_t rowsPerStrip = 0);
// A GIF of one colour, width x height, written by giflib.
Bytes FlatGif(std::uint32_t width, std::uint32_t height);

// An uncompressed 24-bit BMP whose header claims `height` rows but which
// holds only `rowsHeld` of them.
Bytes BmpHolding(std::uint32_t width, std::uint32_t height, std::uint32_t rowsHeld);
// An RLE8 BMP claiming width x height that ends at once (every pixel skipped).
Bytes EmptyRle8Bmp(std::uint32_t width, std::uint32_t height);

// Headers that claim width x height, with next to nothing behind them:
// 8-bit RGBA PNG with a little image data, far too little for the size;
Bytes PngHeader(std::uint32_t width, std::uint32_t height);
// a 32-bit BMP's header, with its file header, or as an icon holds it (its
// height doubled for the mask, no file header);
Bytes BmpHeader(std::uint32_t width, std::uint32_t height, bool inIcon);
// an icon directory of one entry around `image`;
Bytes IcoAround(const Bytes& image);
// a GIF of two colours whose one frame holds one pixel's data;
Bytes GifHeader(std::uint32_t width, std::uint32_t height);
// an 8-bit grey TIFF of one strip holding 16 bytes;
Bytes TiffHeader(std::uint32_t width, std::uint32_t height);
// a 16 x 16 JPEG (EncodeJpeg) whose frame header claims the size.
Bytes JpegClaiming(std::uint16_t width, std::uint16_t height);

// A named crafted file, for the measurements.
struct Crafted {
  std::string name;
  Bytes bytes;
};
// The set decode_cost measures: each gap of the decoders' limits, at sizes
// that show it.
std::vector<Crafted> MeasuredSet();
