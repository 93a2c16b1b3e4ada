#include "structured.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

Bytes PngHeaderData(std::uint32_t width, std::uint32_t height, int depth, int colourType, int interlace) {
  Bytes out;
  PutBe32(out, width);
  PutBe32(out, height);
  out.insert(out.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colourType), 0, 0,
                         static_cast<std::uint8_t>(interlace)});
  return out;
}

Bytes Zlib(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

namespace {

std::uint32_t Crc(const std::string& type, const Bytes& data) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  return static_cast<std::uint32_t>(crc32(crc, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace

Bytes PngOf(const std::vector<PngChunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const PngChunk& chunk : chunks) {
    PutBe32(out, static_cast<std::uint32_t>(chunk.data.size()));
    out.insert(out.end(), chunk.type.begin(), chunk.type.end());
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    PutBe32(out, chunk.stale ? Crc(chunk.checksumType, chunk.checksumData) : Crc(chunk.type, chunk.data));
  }
  return out;
}

namespace {

// The table's size field (size = 2^(field + 1)) and its entries.
unsigned TableBits(std::size_t count) {
  unsigned bits = 0;
  while ((std::size_t{2} << bits) < count) ++bits;
  return bits;
}

void PutTable(Bytes& out, const std::vector<std::uint32_t>& colours) {
  const std::size_t size = std::size_t{2} << TableBits(colours.size());
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t c = i < colours.size() ? colours[i] : 0;
    out.insert(out.end(),
               {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
  }
}

// LZW that never grows its table: a clear code before the table would need
// wider codes, so every code has minimum + 1 bits.
Bytes Lzw(const std::vector<std::uint8_t>& indices, unsigned minimum) {
  const unsigned clear = 1u << minimum;
  const unsigned width = minimum + 1;
  std::vector<unsigned> codes = {clear};
  unsigned sinceClear = 0;
  for (const std::uint8_t index : indices) {
    if (sinceClear == clear - 2) {
      codes.push_back(clear);
      sinceClear = 0;
    }
    codes.push_back(index);
    ++sinceClear;
  }
  codes.push_back(clear + 1);
  Bytes packed;
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (const unsigned code : codes) {
    bits |= code << count;
    count += width;
    while (count >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits));
  Bytes out = {static_cast<std::uint8_t>(minimum)};
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
               packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  return out;
}

}  // namespace

Bytes GifOf(const GifFile& file) {
  Bytes out = {'G', 'I', 'F', '8', file.gif89 ? std::uint8_t{'9'} : std::uint8_t{'7'}, 'a'};
  PutLe16(out, file.width);
  PutLe16(out, file.height);
  const bool global = !file.globalColours.empty();
  out.push_back(static_cast<std::uint8_t>(
      (global ? 0x80 : 0) | 0x70 | (global ? TableBits(file.globalColours.size()) : file.sizeFieldWithoutTable & 7)));
  out.push_back(file.background);
  out.push_back(0);
  if (global) PutTable(out, file.globalColours);
  for (const GifImage& image : file.images) {
    if (image.hasControl) {
      out.insert(out.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(image.control.transparent ? 1 : 0)});
      PutLe16(out, image.control.delay);
      out.insert(out.end(), {image.control.index, 0});
    }
    out.push_back(0x2C);
    PutLe16(out, image.left);
    PutLe16(out, image.top);
    PutLe16(out, image.width);
    PutLe16(out, image.height);
    const bool local = !image.localColours.empty();
    out.push_back(static_cast<std::uint8_t>(local ? 0x80 | TableBits(image.localColours.size()) : 0));
    if (local) PutTable(out, image.localColours);
    const Bytes data = Lzw(image.indices, 2);
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);
  return out;
}

Bytes TiffOfTags(std::vector<TiffTag> tags, const Bytes& pixels) {
  std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
  auto bytesOf = [](const TiffTag& tag) { return tag.values.size() * (tag.type == 3 ? 2 : 4); };
  const std::size_t directoryEnd = 8 + 2 + 12 * tags.size() + 4;
  std::size_t outside = 0;
  for (const TiffTag& tag : tags) {
    if (bytesOf(tag) > 4) outside += (bytesOf(tag) + 1) & ~std::size_t{1};
  }
  const auto pixelsAt = static_cast<std::uint32_t>(directoryEnd + outside);
  auto value = [&](std::uint32_t v) { return v == kTiffPixels ? pixelsAt : v; };
  Bytes out = {'I', 'I', 42, 0};
  PutLe32(out, 8);
  PutLe16(out, static_cast<std::uint32_t>(tags.size()));
  Bytes values;
  auto put = [&](Bytes& where, const TiffTag& tag) {
    for (const std::uint32_t v : tag.values) tag.type == 3 ? PutLe16(where, value(v)) : PutLe32(where, value(v));
  };
  for (const TiffTag& tag : tags) {
    PutLe16(out, tag.tag);
    PutLe16(out, tag.type);
    PutLe32(out, static_cast<std::uint32_t>(tag.values.size()));
    if (bytesOf(tag) <= 4) {
      Bytes inside;
      put(inside, tag);
      inside.resize(4, 0);
      out.insert(out.end(), inside.begin(), inside.end());
    } else {
      PutLe32(out, static_cast<std::uint32_t>(directoryEnd + values.size()));
      put(values, tag);
      if (values.size() % 2 != 0) values.push_back(0);
    }
  }
  PutLe32(out, 0);
  out.insert(out.end(), values.begin(), values.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes BmpOf(const BmpFile& file) {
  Bytes info;
  PutLe32(info, file.headerSize);
  if (file.headerSize == 12) {
    PutLe16(info, static_cast<std::uint32_t>(file.width));
    PutLe16(info, static_cast<std::uint32_t>(file.height));
    PutLe16(info, 1);
    PutLe16(info, file.bits);
  } else {
    PutLe32(info, static_cast<std::uint32_t>(file.width));
    PutLe32(info, static_cast<std::uint32_t>(file.height));
    PutLe16(info, 1);
    PutLe16(info, file.bits);
    PutLe32(info, file.compression);
    PutLe32(info, static_cast<std::uint32_t>(file.pixels.size()));
    PutLe32(info, 2835);
    PutLe32(info, 2835);
    PutLe32(info, static_cast<std::uint32_t>(file.colours.size()));
    PutLe32(info, static_cast<std::uint32_t>(file.colours.size()));
  }
  for (const std::uint32_t c : file.colours) {
    info.insert(info.end(),
                {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16)});
    if (file.headerSize != 12) info.push_back(static_cast<std::uint8_t>(c >> 24));
  }
  Bytes out = {'B', 'M'};
  const auto offset = static_cast<std::uint32_t>(14 + info.size());
  PutLe32(out, static_cast<std::uint32_t>(offset + file.pixels.size()));
  PutLe32(out, 0);
  PutLe32(out, offset);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), file.pixels.begin(), file.pixels.end());
  return out;
}
