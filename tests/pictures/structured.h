// Files written piece by piece: PNG chunk by chunk (a checksum may be left
// stale), GIF block by block (with or without colour tables and control
// extensions) and TIFF tag by tag (any tags, the pixel data after them), for
// pictures of the exact structure a test needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

// ---- PNG
struct PngChunk {
  std::string type;  // four letters
  Bytes data;
  // The checksum the chunk had before `type` or `data` changed: set, the
  // checksum is of `checksumOf` instead (so a renamed or edited chunk keeps
  // its old one).
  bool stale = false;
  std::string checksumType = {};
  Bytes checksumData = {};
};
Bytes PngOf(const std::vector<PngChunk>& chunks);
// IHDR's 13 bytes.
Bytes PngHeaderData(std::uint32_t width, std::uint32_t height, int depth, int colourType, int interlace = 0);
// `raw` compressed as a zlib stream.
Bytes Zlib(const Bytes& raw);

// ---- GIF
struct GifControl {
  bool transparent = false;
  std::uint8_t index = 0;
  std::uint16_t delay = 0;
};
struct GifImage {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  std::vector<std::uint32_t> localColours = {};  // 0xRRGGBB; none when empty
  bool hasControl = false;
  GifControl control = {};
  std::vector<std::uint8_t> indices = {};
};
struct GifFile {
  bool gif89 = true;
  std::uint16_t width = 1, height = 1;
  std::vector<std::uint32_t> globalColours = {};  // 0xRRGGBB; none when empty
  std::uint8_t background = 0;
  std::vector<GifImage> images = {};
  // The screen descriptor's table size field when there is no global table.
  std::uint8_t sizeFieldWithoutTable = 0;
};
// Table sizes are rounded up to a power of two with black entries.
Bytes GifOf(const GifFile& file);

// ---- TIFF (little-endian, one directory)
struct TiffTag {
  std::uint16_t tag;
  std::uint16_t type;  // 3 short, 4 long
  std::vector<std::uint32_t> values;
};
// A value kTiffPixels stands for the offset of `pixels`, which follow the
// directory and any values stored outside it.
inline constexpr std::uint32_t kTiffPixels = 0xFFFFFFFF;
Bytes TiffOfTags(std::vector<TiffTag> tags, const Bytes& pixels);

// ---- BMP
struct BmpFile {
  std::uint32_t headerSize = 40;  // 12 (core) or 40
  std::int32_t width = 1, height = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  // Colour table entries 0xRRGGBB, the reserved byte (40-byte header only)
  // in the top byte; colours used is their count.
  std::vector<std::uint32_t> colours = {};
  Bytes pixels = {};
};
Bytes BmpOf(const BmpFile& file);
