// BMP and ICO, decoded here (no well-kept library reads them on their own):
// BMP's core and Windows info headers, palettes, 16, 24 and 32 bits, RLE8 and
// RLE4, bit-field masks; an icon's largest image, PNG or BMP with its AND mask
// (docs/decoders.md). Left out: 2-bit pixels, embedded JPEG or PNG, OS/2 2.x
// headers, Huffman and other compressions, cursors.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"
#include "refusal.h"

namespace picture {

namespace {

// The first bytes of a file (its headers and palette), and the size of the
// whole file, for the checks on data beyond them.
class Bytes {
 public:
  explicit Bytes(Source& file) : file_(file), size_(file.ReadAt(0, data_, sizeof data_)) {}
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  // Whether the file holds `count` bytes from `offset`.
  bool Has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= file_.size() && count <= file_.size() - offset;
  }
  // Whether they are among the first bytes, where U16, U32 and At read.
  bool Holds(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }
  std::uint16_t U16(std::size_t offset) const {
    return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  std::uint32_t U32(std::size_t offset) const {
    return static_cast<std::uint32_t>(data_[offset]) | (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
  }
  std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }
  const std::uint8_t* At(std::size_t offset) const { return data_ + offset; }
  Source& file() const { return file_; }

 private:
  Source& file_;
  // A file header, the largest info header, its masks and a full palette.
  std::uint8_t data_[14 + 124 + 16 + 256 * 4];
  std::size_t size_;
};

// A row of pixel data read from the file in pieces of whole pixels.
constexpr std::size_t kPiece = 64 * 1024;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kAlphaBitfields = 6,
};

// One channel of a bit mask, scaled to 8 bits with rounding.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t largest = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    largest = mask >> shift;
  }
  std::uint8_t Of(std::uint32_t pixel) const {
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + largest / 2) / largest);
  }
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool topDown = false;
  unsigned bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  bool hasMasks = false;
  std::size_t paletteOffset = 0;
  std::size_t paletteEntry = 4;  // bytes per palette entry
  std::uint32_t paletteCount = 0;
  std::size_t dataOffset = 0;  // where the pixels start, when it follows the palette
};

// Reads the info header at `offset`. For an icon the height counts the colour
// rows and the mask rows.
// `dataOffset` is where the file says its pixels start, 0 when it does not say.
// A refusal notes why.
std::optional<Header> ReadHeader(const Bytes& bytes, std::size_t offset, std::size_t dataOffset, bool icon) {
  const auto refuse = [](std::string why) {
    NoteRefusal(std::move(why));
    return std::nullopt;
  };
  const auto truncated = [&](std::uint64_t needed) { return refuse(Truncated(bytes.file().size(), needed)); };
  if (!bytes.Holds(offset, 4)) return truncated(offset + 4);
  const std::uint32_t size = bytes.U32(offset);
  if (size != 12 && size != 40 && size != 52 && size != 56 && size != 108 && size != 124) {
    return refuse("a BMP info header of " + Count(size) + " bytes is not read");
  }
  if (!bytes.Holds(offset, size)) return truncated(offset + size);
  Header header;
  std::int64_t height = 0;
  if (size == 12) {
    header.width = bytes.U16(offset + 4);
    height = bytes.U16(offset + 6);
    header.bits = bytes.U16(offset + 10);
    header.paletteEntry = 3;
  } else {
    const std::int32_t width = bytes.I32(offset + 4);
    if (width <= 0) return refuse("damaged BMP header (width " + std::to_string(width) + ")");
    header.width = static_cast<std::uint32_t>(width);
    height = bytes.I32(offset + 8);
    header.bits = bytes.U16(offset + 14);
    header.compression = bytes.U32(offset + 16);
    header.paletteCount = bytes.U32(offset + 32);
  }
  if (height < 0) {
    if (icon) return refuse("damaged icon image (its height is negative)");
    header.topDown = true;
    height = -height;
  }
  if (icon) height /= 2;
  if (header.width == 0 || height == 0 || height > 0xFFFFFFFF) {
    return refuse("damaged BMP header (" + Count(header.width) + " x " + Count(static_cast<std::uint64_t>(height)) +
                  ")");
  }
  header.height = static_cast<std::uint32_t>(height);

  switch (header.compression) {
    case kRgb:
      if (header.bits != 1 && header.bits != 4 && header.bits != 8 && header.bits != 16 && header.bits != 24 &&
          header.bits != 32) {
        return refuse("a BMP of " + std::to_string(header.bits) + " bits a pixel is not read");
      }
      break;
    case kRle8:
    case kRle4:
      if (header.bits != (header.compression == kRle8 ? 8u : 4u) || header.topDown || icon) {
        return refuse("damaged BMP header (RLE" + std::string(header.compression == kRle8 ? "8" : "4") + " with " +
                      std::to_string(header.bits) + " bits a pixel" + (header.topDown ? ", top-down" : "") +
                      (icon ? ", in an icon" : "") + ")");
      }
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (header.bits != 16 && header.bits != 32) {
        return refuse("damaged BMP header (bit fields with " + std::to_string(header.bits) + " bits a pixel)");
      }
      header.hasMasks = true;
      break;
    default: {
      const char* kind = header.compression == 4   ? " (embedded JPEG)"
                         : header.compression == 5 ? " (embedded PNG)"
                                                   : "";
      return refuse("BMP compression " + std::to_string(header.compression) + kind + " is not read");
    }
  }

  std::size_t afterHeader = offset + size;
  if (header.hasMasks) {
    if (size >= 52) {
      for (int i = 0; i < 3; ++i) header.masks[i] = bytes.U32(offset + 40 + 4 * static_cast<std::size_t>(i));
      if (size >= 56) header.masks[3] = bytes.U32(offset + 52);
    } else {
      const std::size_t count = header.compression == kAlphaBitfields ? 4 : 3;
      if (!bytes.Holds(afterHeader, 4 * count)) return truncated(afterHeader + 4 * count);
      for (std::size_t i = 0; i < count; ++i) header.masks[i] = bytes.U32(afterHeader + 4 * i);
      afterHeader += 4 * count;
    }
  } else if (header.bits == 16) {
    header.masks[0] = 0x7C00;
    header.masks[1] = 0x03E0;
    header.masks[2] = 0x001F;
  }

  if (header.bits <= 8) {
    const std::uint32_t largest = 1u << header.bits;
    if (header.paletteCount == 0 || header.paletteCount > largest) header.paletteCount = largest;
    // A file whose pixels start before the end of a full palette holds a
    // shorter one.
    if (dataOffset > afterHeader) {
      const std::uint64_t room = (dataOffset - afterHeader) / header.paletteEntry;
      if (room < header.paletteCount) header.paletteCount = static_cast<std::uint32_t>(room);
    }
    if (!bytes.Holds(afterHeader, std::uint64_t{header.paletteCount} * header.paletteEntry)) {
      return truncated(afterHeader + std::uint64_t{header.paletteCount} * header.paletteEntry);
    }
  } else {
    header.paletteCount = 0;
  }
  header.paletteOffset = afterHeader;
  header.dataOffset = afterHeader + header.paletteCount * header.paletteEntry;
  return header;
}

std::uint64_t RowBytes(std::uint32_t width, unsigned bits) { return (std::uint64_t{width} * bits + 31) / 32 * 4; }

class Writer {
 public:
  Writer(const Bytes& bytes, const Header& header, Picture& out) : bytes_(bytes), header_(header), out_(out) {}

  // Row y as stored in the file, counted from the file's first row.
  std::uint8_t* Row(std::uint32_t y) { return out_.row(header_.topDown ? y : header_.height - 1 - y); }

  void PutIndex(std::uint8_t* pixel, std::uint32_t index) const {
    if (index >= header_.paletteCount) {
      pixel[0] = pixel[1] = pixel[2] = 0;
    } else {
      const std::uint8_t* entry = bytes_.At(header_.paletteOffset + index * header_.paletteEntry);
      pixel[0] = entry[0];
      pixel[1] = entry[1];
      pixel[2] = entry[2];
    }
    pixel[3] = 0xFF;
  }

 private:
  const Bytes& bytes_;
  const Header& header_;
  Picture& out_;
};

// Calls `each(x, source)` for pieces of row `y` of the pixel data at
// `dataOffset`: pixel x and the bytes it starts with, in pieces of whole
// pixels. False when the file ends early.
template <typename Each>
bool ForEachPiece(Source& file, std::uint64_t dataOffset, std::uint64_t rowBytes, std::uint32_t y, std::uint32_t width,
                  unsigned bits, std::uint8_t* piece, Each each) {
  // A piece holds whole bytes of whole pixels: 8 / bits pixels a byte below 8 bits.
  const std::uint64_t pixelsPerPiece = bits < 8 ? kPiece * (8 / bits) : kPiece / (bits / 8);
  for (std::uint64_t x = 0; x < width; x += pixelsPerPiece) {
    const std::uint64_t pixels = std::min<std::uint64_t>(pixelsPerPiece, width - x);
    const std::size_t bytes = static_cast<std::size_t>((pixels * bits + 7) / 8);
    const std::uint64_t start = dataOffset + y * rowBytes + x * bits / 8;
    if (!file.ReadAll(start, piece, bytes)) return false;
    each(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(pixels), piece);
  }
  return true;
}

Result DecodeUncompressed(const Bytes& bytes, const Header& header, std::uint64_t dataOffset, Budget& budget,
                          Picture& out) {
  const std::uint64_t rowBytes = RowBytes(header.width, header.bits);
  if (!bytes.Has(dataOffset, rowBytes * header.height)) {
    return Refuse(Result::kCorrupt, Truncated(bytes.file().size(), dataOffset + rowBytes * header.height));
  }
  if (const Result result = out.Allocate(header.width, header.height, budget); result != Result::kOk) return result;
  Writer writer(bytes, header, out);
  const Channel red(header.masks[0]);
  const Channel green(header.masks[1]);
  const Channel blue(header.masks[2]);
  const Channel alpha(header.masks[3]);
  const bool plain32 = header.bits == 32 && !header.hasMasks;
  std::vector<std::uint8_t> piece(kPiece);
  for (std::uint32_t y = 0; y < header.height; ++y) {
    std::uint8_t* row = writer.Row(y);
    const bool read = ForEachPiece(
        bytes.file(), dataOffset, rowBytes, y, header.width, header.bits, piece.data(),
        [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* source) {
          std::uint8_t* target = row + 4 * std::size_t{first};
          for (std::uint32_t x = 0; x < count; ++x, target += 4) {
            switch (header.bits) {
              case 1:
              case 4:
              case 8: {
                const std::uint32_t bitOffset = x * header.bits;
                const unsigned shift = 8 - header.bits - bitOffset % 8;
                writer.PutIndex(target, (source[bitOffset / 8] >> shift) & ((1u << header.bits) - 1));
                break;
              }
              case 24:
                std::memcpy(target, source + 3 * std::size_t{x}, 3);
                target[3] = 0xFF;
                break;
              default: {
                std::uint32_t pixel = 0;
                if (header.bits == 16) {
                  pixel = static_cast<std::uint32_t>(source[2 * x] | (source[2 * x + 1] << 8));
                } else {
                  const std::uint8_t* bytes4 = source + 4 * std::size_t{x};
                  pixel = static_cast<std::uint32_t>(bytes4[0]) | (static_cast<std::uint32_t>(bytes4[1]) << 8) |
                          (static_cast<std::uint32_t>(bytes4[2]) << 16) | (static_cast<std::uint32_t>(bytes4[3]) << 24);
                }
                if (plain32) {
                  std::memcpy(target, source + 4 * std::size_t{x}, 3);
                  target[3] = 0xFF;
                } else {
                  target[0] = blue.mask != 0 ? blue.Of(pixel) : 0;
                  target[1] = green.mask != 0 ? green.Of(pixel) : 0;
                  target[2] = red.mask != 0 ? red.Of(pixel) : 0;
                  target[3] = alpha.mask != 0 ? alpha.Of(pixel) : 0xFF;
                }
                break;
              }
            }
          }
        });
    // The file was long enough when it was checked; it may have shrunk since.
    if (!read) return Refuse(Result::kCorrupt, "truncated while it was read");
  }
  return Result::kOk;
}

// Runs the RLE data: with `out`, into its rows; without, only to see that it
// is whole, before any storage is made for it.
Result RunRle(const Bytes& bytes, const Header& header, std::uint64_t dataOffset, Picture* out) {
  std::optional<Writer> writer;
  if (out != nullptr) writer.emplace(bytes, header, *out);
  const bool four = header.compression == kRle4;
  Reader data(bytes.file(), dataOffset);
  std::uint8_t code[2];
  std::uint8_t literal[256];
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  const auto truncated = [&] {
    return Refuse(Result::kCorrupt, "truncated after " + Count(bytes.file().size()) + " bytes, in its RLE data");
  };
  auto put = [&](std::uint32_t index) {
    if (writer && x < header.width && y < header.height) writer->PutIndex(writer->Row(y) + 4 * std::size_t{x}, index);
    ++x;
  };
  while (y < header.height) {
    if (data.Read(code, 2) != 2) return truncated();
    const std::uint8_t count = code[0];
    const std::uint8_t value = code[1];
    if (count > 0) {  // a run of one index, or of two alternating nibbles
      if (!writer) {
        x = std::min(x + count, header.width);
        continue;
      }
      for (unsigned i = 0; i < count && x < header.width; ++i) {
        put(four ? ((i % 2 == 0) ? value >> 4 : value & 0x0F) : value);
      }
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return Result::kOk;
    } else if (value == 2) {  // move right and down
      std::uint8_t move[2];
      if (data.Read(move, 2) != 2) return truncated();
      x = std::min(x + move[0], header.width);
      y += move[1];
    } else {  // literal indices, padded to a 16-bit boundary
      const std::size_t length = four ? (value + 1u) / 2 : value;
      const std::size_t padded = length + (length & 1);
      if (data.Read(literal, padded) != padded) return truncated();
      if (!writer) {
        x += value;
        continue;
      }
      for (unsigned i = 0; i < value; ++i) {
        const std::uint8_t byte = literal[four ? i / 2 : i];
        put(four ? ((i % 2 == 0) ? byte >> 4 : byte & 0x0F) : byte);
      }
    }
  }
  return Result::kOk;
}

// RLE data is run twice: once to see that it is whole, so that a truncated
// file is refused before its storage exists and is written, then for real.
Result DecodeRle(const Bytes& bytes, const Header& header, std::uint64_t dataOffset, Budget& budget, Picture& out) {
  if (const Result result = RunRle(bytes, header, dataOffset, nullptr); result != Result::kOk) return result;
  if (const Result result = out.Allocate(header.width, header.height, budget); result != Result::kOk) return result;
  return RunRle(bytes, header, dataOffset, &out);
}

}  // namespace

Result DecodeBmp(Source& file, Budget& budget, Picture& out) {
  const Bytes bytes(file);
  if (!bytes.Holds(0, 14)) return Refuse(Result::kCorrupt, Truncated(file.size(), 14));
  const std::size_t dataOffset = bytes.U32(10);
  const std::optional<Header> header = ReadHeader(bytes, 14, dataOffset, false);
  if (!header) return Result::kCorrupt;
  if (!FitsStorage(header->width, header->height)) return TooLarge(header->width, header->height);
  if (header->compression == kRle8 || header->compression == kRle4) {
    return DecodeRle(bytes, *header, dataOffset, budget, out);
  }
  return DecodeUncompressed(bytes, *header, dataOffset, budget, out);
}

namespace {

// A BMP inside an icon: colour rows, then the 1-bit AND mask.
Result DecodeIconBmp(Source& image, Budget& budget, Picture& out) {
  const Bytes bytes(image);
  const std::optional<Header> header = ReadHeader(bytes, 0, 0, true);
  if (!header) return Result::kCorrupt;
  if (!FitsStorage(header->width, header->height)) return TooLarge(header->width, header->height);
  if (const Result result = DecodeUncompressed(bytes, *header, header->dataOffset, budget, out);
      result != Result::kOk) {
    return result;
  }
  const std::uint64_t maskOffset = header->dataOffset + RowBytes(header->width, header->bits) * header->height;
  const std::uint64_t maskRow = RowBytes(header->width, 1);
  const bool haveMask = bytes.Has(maskOffset, maskRow * header->height);
  if (!haveMask) {
    return Refuse(Result::kCorrupt, Truncated(image.size(), maskOffset + maskRow * header->height) + ", in its mask");
  }

  std::vector<std::uint8_t> piece(kPiece);
  const std::uint64_t colourRow = RowBytes(header->width, 32);
  if (header->bits == 32) {
    // The fourth byte is alpha in an icon; all zero means it was left unset.
    bool anyAlpha = false;
    for (std::uint32_t y = 0; y < header->height && !anyAlpha; ++y) {
      const bool read = ForEachPiece(image, header->dataOffset, colourRow, y, header->width, 32, piece.data(),
                                     [&](std::uint32_t, std::uint32_t count, const std::uint8_t* source) {
                                       for (std::uint32_t x = 0; x < count; ++x) anyAlpha |= source[4 * x + 3] != 0;
                                     });
      if (!read) return Result::kCorrupt;
    }
    if (anyAlpha) {
      for (std::uint32_t y = 0; y < header->height; ++y) {
        std::uint8_t* target = out.row(header->height - 1 - y);
        const bool read = ForEachPiece(image, header->dataOffset, colourRow, y, header->width, 32, piece.data(),
                                       [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* source) {
                                         for (std::uint32_t x = 0; x < count; ++x) {
                                           target[4 * (std::size_t{first} + x) + 3] = source[4 * x + 3];
                                         }
                                       });
        if (!read) return Result::kCorrupt;
      }
      return Result::kOk;
    }
  }
  for (std::uint32_t y = 0; y < header->height; ++y) {
    std::uint8_t* target = out.row(header->height - 1 - y);
    const bool read = ForEachPiece(image, maskOffset, maskRow, y, header->width, 1, piece.data(),
                                   [&](std::uint32_t first, std::uint32_t count, const std::uint8_t* mask) {
                                     for (std::uint32_t x = 0; x < count; ++x) {
                                       if ((mask[x / 8] >> (7 - x % 8)) & 1) {
                                         target[4 * (std::size_t{first} + x) + 3] = 0;
                                       }
                                     }
                                   });
    if (!read) return Result::kCorrupt;
  }
  return Result::kOk;
}

}  // namespace

Result DecodeIco(Source& file, Budget& budget, Picture& out) {
  std::uint8_t head[6];
  if (!file.ReadAll(0, head, sizeof head)) return Refuse(Result::kCorrupt, Truncated(file.size(), sizeof head));
  const std::uint16_t count = static_cast<std::uint16_t>(head[4] | (head[5] << 8));
  if (count == 0) return Refuse(Result::kCorrupt, "an icon without images");
  if (std::uint64_t{count} * 16 > file.size() - 6) {
    return Refuse(Result::kCorrupt, Truncated(file.size(), 6 + std::uint64_t{count} * 16));
  }
  // The largest entry: most pixels, then most bits per pixel.
  std::uint8_t best[16] = {};
  std::uint64_t bestPixels = 0;
  unsigned bestBits = 0;
  Reader directory(file, 6);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t entry[16];
    if (directory.Read(entry, sizeof entry) != sizeof entry) return Result::kCorrupt;
    const std::uint64_t width = entry[0] == 0 ? 256 : entry[0];
    const std::uint64_t height = entry[1] == 0 ? 256 : entry[1];
    const unsigned bits = static_cast<unsigned>(entry[6] | (entry[7] << 8));
    if (i == 0 || width * height > bestPixels || (width * height == bestPixels && bits > bestBits)) {
      std::memcpy(best, entry, sizeof best);
      bestPixels = width * height;
      bestBits = bits;
    }
  }
  auto u32 = [&](int at) {
    return std::uint32_t{best[at]} | (std::uint32_t{best[at + 1]} << 8) | (std::uint32_t{best[at + 2]} << 16) |
           (std::uint32_t{best[at + 3]} << 24);
  };
  const std::uint32_t size = u32(8);
  const std::uint32_t offset = u32(12);
  if (size < 8) return Refuse(Result::kCorrupt, "damaged icon directory (an image of " + Count(size) + " bytes)");
  if (offset > file.size() || size > file.size() - offset) {
    return Refuse(Result::kCorrupt, Truncated(file.size(), std::uint64_t{offset} + size));
  }
  PartSource image(file, offset, size);
  constexpr std::uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t magic[sizeof kPngMagic];
  if (!image.ReadAll(0, magic, sizeof magic)) return Result::kCorrupt;
  const bool png = std::memcmp(magic, kPngMagic, sizeof kPngMagic) == 0;
  const Result result = png ? DecodePng(image, budget, out) : DecodeIconBmp(image, budget, out);
  // Where in the file the words about the image start counting.
  if (result != Result::kOk && HasRefusal()) {
    NoteRefusal("its " + std::string(png ? "PNG" : "BMP") + " image at byte " + Count(offset) + ": " + TakeRefusal());
  }
  return result;
}

}  // namespace picture
