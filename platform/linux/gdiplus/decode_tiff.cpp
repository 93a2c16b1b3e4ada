// TIFF through libtiff, the first page only: 8-bit RGB or grey read straight
// into the picture's rows, the uncompressed depths that Windows shows and
// libtiff's RGBA reader does not take read from the file, every other layout
// through that reader (docs/decoders.md). Left out: every compression but
// none, CCITT group 3 and 4, LZW, PackBits, Deflate and JPEG; JPEG strips
// other than one baseline scan; mapping the file; printing libtiff's messages.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "libraries.h"
#include "picture.h"
#include "refusal.h"

namespace picture {

namespace {

// libtiff, opened when the first picture that needs it is decoded.
#define TIFF_FUNCTIONS(F)                 \
  F(TIFFClientOpenExt)                    \
  F(TIFFClose)                            \
  F(_TIFFfree)                            \
  F(_TIFFmalloc)                          \
  F(TIFFGetField)                         \
  F(TIFFGetFieldDefaulted)                \
  F(TIFFGetStrileByteCount)               \
  F(TIFFGetStrileOffset)                  \
  F(TIFFIsBigEndian)                      \
  F(TIFFIsTiled)                          \
  F(TIFFNumberOfStrips)                   \
  F(TIFFNumberOfTiles)                    \
  F(TIFFOpenOptionsAlloc)                 \
  F(TIFFOpenOptionsFree)                  \
  F(TIFFOpenOptionsSetErrorHandlerExtR)   \
  F(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
  F(TIFFOpenOptionsSetWarningHandlerExtR) \
  F(TIFFRGBAImageOK)                      \
  F(TIFFReadBufferSetup)                  \
  F(TIFFReadRGBAImageOriented)            \
  F(TIFFReadScanline)                     \
  F(TIFFReadTile)                         \
  F(TIFFScanlineSize64)                   \
  F(TIFFStripSize64)                      \
  F(TIFFTileSize64)
PICTURE_LIBRARY(TiffLibrary, TIFF_FUNCTIONS);

const TiffLibrary& Libtiff() {
  static const TiffLibrary library(GDIPLUS_TIFF_LIBRARY);
  return library;
}

// Work of one pixel, beside the bytes decoded for it: its samples spread to
// B, G, R, A and its four bytes written; through libtiff's RGBA reader, which
// converts it twice, more.
constexpr std::uint64_t kPixelWork = 8;
constexpr std::uint64_t kRgbaPixelWork = 12;

// Work of starting on a strip or tile: libtiff's reading, and for JPEG
// libjpeg's reading of the headers and setting up.
constexpr std::uint64_t kPieceWork = 1024;
constexpr std::uint64_t kJpegPieceWork = 32 * 1024;

// libjpeg's own buffers, a few rows of MCUs of every component: bytes for
// each sample of a row.
constexpr std::uint64_t kJpegRowsMemory = 64;

struct Decoding {
  Source& file;
  std::uint64_t position = 0;
  bool jpegWarned = false;
  std::string firstError;  // libtiff's, for the words of a refusal
};

tmsize_t Read(thandle_t handle, void* out, tmsize_t count) {
  auto* decoding = static_cast<Decoding*>(handle);
  const std::size_t wanted = static_cast<std::size_t>(std::max<tmsize_t>(count, 0));
  const std::size_t given = decoding->file.ReadAt(decoding->position, static_cast<std::uint8_t*>(out), wanted);
  decoding->position += given;
  return static_cast<tmsize_t>(given);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* decoding = static_cast<Decoding*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = decoding->position;
  if (whence == SEEK_END) base = decoding->file.size();
  const std::uint64_t target = base + offset;
  if (target < base) return static_cast<toff_t>(-1);
  decoding->position = target;
  return target;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Decoding*>(handle)->file.size(); }

// Nothing is mapped: libtiff reads what it needs, as much as the file holds.
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

// libtiff's errors are kept, not printed: the first one names the cause.
int OnError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* decoding = static_cast<Decoding*>(user);
  if (decoding->firstError.empty() && format != nullptr) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    decoding->firstError = message;
  }
  return 1;
}

// libjpeg's warnings reach here as libtiff's, from the module "JPEGLib".
int OnWarning(TIFF*, void* user, const char* module, const char*, va_list) {
  if (module != nullptr && std::strcmp(module, "JPEGLib") == 0) static_cast<Decoding*>(user)->jpegWarned = true;
  return 1;
}

class Tiff {
 public:
  // libtiff 4.5 caps each of its allocations, not their sum: the budget
  // check before decoding counts the large ones.
  Tiff(Decoding& decoding, std::uint64_t largestAllocation) {
    TIFFOpenOptions* options = Libtiff().TIFFOpenOptionsAlloc();
    if (options == nullptr) return;
    Libtiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(largestAllocation));
    Libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &decoding);
    Libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &decoding);
    tiff_ =
        Libtiff().TIFFClientOpenExt("picture", "rm", &decoding, Read, Write, Seek, Close, Size, Map, Unmap, options);
    Libtiff().TIFFOpenOptionsFree(options);
  }
  ~Tiff() {
    if (tiff_ != nullptr) Libtiff().TIFFClose(tiff_);
  }
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  TIFF* get() const { return tiff_; }

 private:
  TIFF* tiff_ = nullptr;
};

std::uint16_t Field16(TIFF* tiff, ttag_t tag, std::uint16_t fallback) {
  std::uint16_t value = fallback;
  return Libtiff().TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

std::uint8_t Unpremultiply(std::uint8_t colour, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255u, (colour * 255u + alpha / 2u) / alpha));
}

// The alpha of the extra sample, if the first one is alpha: 0 none,
// EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA.
int AlphaKind(TIFF* tiff, int colourSamples, int samples) {
  if (samples <= colourSamples) return 0;
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  if (Libtiff().TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || kinds == nullptr) {
    // A fourth sample after RGB without ExtraSamples is read as straight
    // alpha, as Windows' TIFF decoder reads it.
    return colourSamples == 3 && samples == 4 ? EXTRASAMPLE_UNASSALPHA : 0;
  }
  if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return EXTRASAMPLE_UNASSALPHA;
  // An unspecified extra sample after RGB is taken as alpha, as libtiff does.
  if (kinds[0] == EXTRASAMPLE_ASSOCALPHA || (kinds[0] == EXTRASAMPLE_UNSPECIFIED && colourSamples == 3)) {
    return EXTRASAMPLE_ASSOCALPHA;
  }
  return 0;
}

// 8-bit RGB(A) or grey(+alpha), strips or tiles, with contiguous samples.
bool IsPlainLayout(TIFF* tiff, std::uint16_t samples) {
  const std::uint16_t photometric = Field16(tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  return Field16(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 8 &&
         Field16(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == SAMPLEFORMAT_UINT &&
         Field16(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_CONTIG &&
         Field16(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == ORIENTATION_TOPLEFT &&
         ((photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
          (grey && (samples == 1 || samples == 2)));
}

// Turns `count` pixels of the file's samples into B, G, R, A. `in` and `out`
// may be the same row: pixels are taken from the right, so that no sample is
// overwritten before it is read.
class PlainPixels {
 public:
  PlainPixels(TIFF* tiff, std::uint16_t samples)
      : samples_(samples),
        grey_(Field16(tiff, TIFFTAG_PHOTOMETRIC, 0) != PHOTOMETRIC_RGB),
        whiteIsZero_(Field16(tiff, TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_MINISWHITE),
        colourSamples_(grey_ ? 1 : 3),
        alpha_(AlphaKind(tiff, colourSamples_, samples)) {}

  void Convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t count) const {
    for (std::uint32_t x = count; x-- > 0;) {
      const std::uint8_t* source = in + std::size_t{x} * samples_;
      std::uint8_t red = source[0];
      std::uint8_t green = grey_ ? source[0] : source[1];
      std::uint8_t blue = grey_ ? source[0] : source[2];
      const std::uint8_t a = alpha_ != 0 ? source[colourSamples_] : 0xFF;
      if (whiteIsZero_) red = green = blue = static_cast<std::uint8_t>(255 - red);
      if (alpha_ == EXTRASAMPLE_ASSOCALPHA) {
        red = Unpremultiply(red, a);
        green = Unpremultiply(green, a);
        blue = Unpremultiply(blue, a);
      }
      std::uint8_t* pixel = out + std::size_t{x} * 4;
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = a;
    }
  }

 private:
  std::uint16_t samples_;
  bool grey_;
  bool whiteIsZero_;
  int colourSamples_;
  int alpha_;
};

// Strips: each scanline is read straight into its row and spread in place.
Result ReadPlainStrips(TIFF* tiff, std::uint16_t samples, Picture& out) {
  const PlainPixels pixels(tiff, samples);
  if (Libtiff().TIFFScanlineSize64(tiff) != std::uint64_t{out.width()} * samples) return Result::kCorrupt;
  for (std::uint32_t y = 0; y < out.height(); ++y) {
    std::uint8_t* row = out.row(y);
    if (Libtiff().TIFFReadScanline(tiff, row, y, 0) != 1) return Result::kCorrupt;
    pixels.Convert(row, row, out.width());
  }
  return Result::kOk;
}

// Tiles: each is read into one tile's buffer and spread into the rows it covers.
Result ReadPlainTiles(TIFF* tiff, std::uint16_t samples, Picture& out) {
  const PlainPixels pixels(tiff, samples);
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  if (Libtiff().TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
      Libtiff().TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) != 1 || tileWidth == 0 || tileHeight == 0) {
    return Result::kCorrupt;
  }
  const std::uint64_t tileBytes = std::uint64_t{tileWidth} * tileHeight * samples;
  if (static_cast<std::uint64_t>(Libtiff().TIFFTileSize64(tiff)) != tileBytes || tileBytes >= kLargestStorage) {
    return Result::kCorrupt;
  }
  auto* tile = static_cast<std::uint8_t*>(Libtiff()._TIFFmalloc(static_cast<tmsize_t>(tileBytes)));
  if (tile == nullptr) return Result::kOutOfMemory;
  Result result = Result::kOk;
  for (std::uint32_t top = 0; top < out.height() && result == Result::kOk; top += tileHeight) {
    for (std::uint32_t left = 0; left < out.width(); left += tileWidth) {
      if (Libtiff().TIFFReadTile(tiff, tile, left, top, 0, 0) < 0) {
        result = Result::kCorrupt;
        break;
      }
      const std::uint32_t rows = std::min(tileHeight, out.height() - top);
      const std::uint32_t columns = std::min(tileWidth, out.width() - left);
      for (std::uint32_t y = 0; y < rows; ++y) {
        pixels.Convert(tile + std::size_t{y} * tileWidth * samples, out.row(top + y) + std::size_t{left} * 4, columns);
      }
      if (out.width() - left <= tileWidth) break;
    }
    if (out.height() - top <= tileHeight) break;
  }
  Libtiff()._TIFFfree(tile);
  return result;
}

// Uncompressed strips of samples that libtiff's RGBA reader does not take
// and Windows shows: RGB and RGBA of 1, 2 or 4 bits a sample, grey of 32
// bits, CMYK of 16 bits. Their rows are read straight from the file, as
// Windows reads them: a strip that the file ends in, or whose byte count is
// too small, is read as far as the file goes and the rest left zero.
bool IsUnpackedLayout(TIFF* tiff, std::uint16_t samples) {
  if (Field16(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != COMPRESSION_NONE || Libtiff().TIFFIsTiled(tiff) != 0 ||
      Field16(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG ||
      Field16(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) != ORIENTATION_TOPLEFT ||
      Field16(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT) {
    return false;
  }
  const std::uint16_t bits = Field16(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  switch (Field16(tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF)) {
    case PHOTOMETRIC_RGB:
      return (samples == 3 || samples == 4) && (bits == 1 || bits == 2 || bits == 4);
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      return samples == 1 && bits == 32;
    case PHOTOMETRIC_SEPARATED:
      return samples == 4 && bits == 16 && Field16(tiff, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK;
    default:
      return false;
  }
}

// Bytes of one row of the unpacked layout.
std::uint64_t UnpackedRowBytes(TIFF* tiff, std::uint32_t width, std::uint16_t samples) {
  return (std::uint64_t{width} * samples * Field16(tiff, TIFFTAG_BITSPERSAMPLE, 1) + 7) / 8;
}

Result ReadUnpacked(TIFF* tiff, Source& file, std::uint16_t samples, Picture& out) {
  const unsigned bits = Field16(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  const std::uint16_t photometric = Field16(tiff, TIFFTAG_PHOTOMETRIC, 0);
  const int alpha = photometric == PHOTOMETRIC_RGB ? AlphaKind(tiff, 3, samples) : 0;
  std::uint32_t rowsPerStrip = 0;
  if (Libtiff().TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0) {
    rowsPerStrip = out.height();
  }
  const std::uint32_t strips = Libtiff().TIFFNumberOfStrips(tiff);
  const std::uint64_t rowBytes = UnpackedRowBytes(tiff, out.width(), samples);
  const std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[rowBytes]);
  if (row == nullptr) return Result::kOutOfMemory;
  const bool bigEndian = Libtiff().TIFFIsBigEndian(tiff) != 0;
  // Sample `s` of pixel `x`, scaled to 8 bits (wider samples keep their high
  // byte).
  auto sample = [&](std::uint32_t x, unsigned s) -> std::uint8_t {
    const std::uint64_t index = std::uint64_t{x} * samples + s;
    if (bits < 8) {
      const std::uint64_t bit = index * bits;
      const unsigned mask = (1u << bits) - 1;
      const unsigned value = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
      return static_cast<std::uint8_t>(value * 255 / mask);
    }
    const std::uint64_t at = index * (bits / 8);
    return bigEndian ? row[at] : row[at + bits / 8 - 1];
  };
  for (std::uint32_t y = 0; y < out.height(); ++y) {
    const std::uint32_t strip = std::min(y / rowsPerStrip, strips - 1);
    const std::uint64_t offset =
        Libtiff().TIFFGetStrileOffset(tiff, strip) + (y - strip * std::uint64_t{rowsPerStrip}) * rowBytes;
    const std::size_t got = offset < file.size() ? file.ReadAt(offset, row.get(), rowBytes) : 0;
    std::memset(row.get() + got, 0, rowBytes - got);
    std::uint8_t* pixel = out.row(y);
    for (std::uint32_t x = 0; x < out.width(); ++x, pixel += 4) {
      std::uint8_t red = 0, green = 0, blue = 0, a = 0xFF;
      if (photometric == PHOTOMETRIC_RGB) {
        red = sample(x, 0);
        green = sample(x, 1);
        blue = sample(x, 2);
        if (alpha != 0) a = sample(x, 3);
        if (alpha == EXTRASAMPLE_ASSOCALPHA) {
          red = Unpremultiply(red, a);
          green = Unpremultiply(green, a);
          blue = Unpremultiply(blue, a);
        }
      } else if (photometric == PHOTOMETRIC_SEPARATED) {
        const unsigned white = 255u - sample(x, 3);
        red = static_cast<std::uint8_t>(((255u - sample(x, 0)) * white + 127) / 255);
        green = static_cast<std::uint8_t>(((255u - sample(x, 1)) * white + 127) / 255);
        blue = static_cast<std::uint8_t>(((255u - sample(x, 2)) * white + 127) / 255);
      } else {
        red = green = blue = sample(x, 0);
        if (photometric == PHOTOMETRIC_MINISWHITE) red = green = blue = static_cast<std::uint8_t>(255 - red);
      }
      pixel[0] = blue;
      pixel[1] = green;
      pixel[2] = red;
      pixel[3] = a;
    }
  }
  return Result::kOk;
}

Result ReadThroughRgba(TIFF* tiff, Picture& out) {
  char message[1024];
  if (Libtiff().TIFFRGBAImageOK(tiff, message) != 1) return Result::kCorrupt;
  auto* raster = reinterpret_cast<std::uint32_t*>(out.pixels());
  if (Libtiff().TIFFReadRGBAImageOriented(tiff, out.width(), out.height(), raster, ORIENTATION_TOPLEFT, 1) != 1) {
    return Result::kCorrupt;
  }
  const std::size_t count = std::size_t{out.width()} * out.height();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t value = raster[i];  // red in the low byte
    std::uint8_t* pixel = out.pixels() + 4 * i;
    const auto a = static_cast<std::uint8_t>(TIFFGetA(value));
    pixel[0] = Unpremultiply(static_cast<std::uint8_t>(TIFFGetB(value)), a);
    pixel[1] = Unpremultiply(static_cast<std::uint8_t>(TIFFGetG(value)), a);
    pixel[2] = Unpremultiply(static_cast<std::uint8_t>(TIFFGetR(value)), a);
    pixel[3] = a;
  }
  return Result::kOk;
}

bool IsReadCompression(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_JPEG:
      return true;
    default:
      return false;
  }
}

// Whether one strip or tile of JPEG data is a single sequential Huffman scan
// of all its components; only its headers are read.
bool IsOneBaselineScan(Source& file, std::uint64_t offset, std::uint64_t count) {
  PartSource part(file, offset, count);
  std::uint8_t bytes[8];
  if (!part.ReadAll(0, bytes, 2) || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  std::uint64_t at = 2;
  int components = 0;
  // Tables, comments and the frame header come before the scan; a stream
  // with this many segments is no strip of a picture.
  for (int segment = 0; segment < 1024; ++segment) {
    if (!part.ReadAll(at, bytes, 2) || bytes[0] != 0xFF) return false;
    while (bytes[1] == 0xFF) {  // fill bytes before the marker
      ++at;
      if (!part.ReadAll(at + 1, bytes + 1, 1)) return false;
    }
    const std::uint8_t marker = bytes[1];
    at += 2;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) return false;
    if (!part.ReadAll(at, bytes, 2)) return false;
    const unsigned length = static_cast<unsigned>(bytes[0] << 8 | bytes[1]);
    if (length < 2) return false;
    if (marker == 0xC0 || marker == 0xC1) {  // baseline or extended sequential, Huffman
      if (length < 8 || !part.ReadAll(at + 2, bytes, 6)) return false;
      components = bytes[5];
    } else if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return false;  // progressive, lossless, hierarchical or arithmetic-coded
    } else if (marker == 0xDA) {
      return components > 0 && part.ReadAll(at + 2, bytes, 1) && bytes[0] == components;
    }
    at += length;
  }
  return false;
}

}  // namespace

Result DecodeTiff(Source& file, Budget& budget, Picture& out) {
  if (!Libtiff().missing.empty()) return Refuse(Result::kUnknownFormat, "TIFF " + Libtiff().missing);
  Decoding decoding{file, 0, false, {}};
  // A refusal without words of its own takes libtiff's first error.
  struct Words {
    Decoding& decoding;
    ~Words() {
      if (!decoding.firstError.empty()) NoteRefusalOnce("damaged TIFF data (" + decoding.firstError + ")");
    }
  } const words{decoding};
  // Outlives libtiff's use of it (see below).
  std::unique_ptr<void, decltype(&std::free)> tileAsStored(nullptr, std::free);
  const Tiff tiff(decoding, budget.left());
  TIFF* const tif = tiff.get();
  if (tif == nullptr) return Result::kCorrupt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (Libtiff().TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      Libtiff().TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
    return Refuse(Result::kCorrupt, "damaged TIFF data (no picture size)");
  }
  if (!FitsStorage(width, height)) return TooLarge(width, height);
  const std::uint16_t compression = Field16(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (!IsReadCompression(compression)) {
    return Refuse(Result::kCorrupt, "TIFF compression " + std::to_string(compression) + " is not read");
  }
  const std::uint16_t samples = Field16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  const bool tiled = Libtiff().TIFFIsTiled(tif) != 0;
  const bool plain = IsPlainLayout(tif, samples);
  const bool unpacked = !plain && IsUnpackedLayout(tif, samples);
  const bool separate = Field16(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;

  // One strip or tile, decoded; and all of them.
  std::uint64_t piece = 0;
  std::uint32_t pieces = 0;
  if (tiled) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    if (Libtiff().TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) != 1 ||
        Libtiff().TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) != 1 || tileWidth == 0 || tileHeight == 0) {
      return Result::kCorrupt;
    }
    auto roundedUp = [](std::uint64_t side) { return (side + 15) / 16 * 16; };
    if (tileWidth > roundedUp(width) || tileHeight > roundedUp(height)) {
      return Refuse(Result::kTooLarge, "TIFF tiles of " + Count(tileWidth) + " x " + Count(tileHeight) +
                                           " are larger than its " + Count(width) + " x " + Count(height) +
                                           " picture allows");
    }
    piece = Libtiff().TIFFTileSize64(tif);
    pieces = Libtiff().TIFFNumberOfTiles(tif);
  } else {
    piece = Libtiff().TIFFStripSize64(tif);
    pieces = Libtiff().TIFFNumberOfStrips(tif);
  }
  if (piece == 0 || pieces == 0) return Result::kCorrupt;

  const std::uint64_t pieceWork = compression == COMPRESSION_JPEG ? kJpegPieceWork : kPieceWork;
  const std::uint64_t work =
      (piece + pieceWork) * pieces + std::uint64_t{width} * height * (plain || unpacked ? kPixelWork : kRgbaPixelWork);
  if (work > WorkAllowance(file.size())) return TooMuchWork(width, height, file.size());

  // The largest piece as stored, which libtiff reads whole; and for JPEG,
  // what each piece holds.
  std::uint64_t largestStored = 0;
  for (std::uint32_t i = 0; i < pieces && !unpacked; ++i) {
    const std::uint64_t offset = Libtiff().TIFFGetStrileOffset(tif, i);
    const std::uint64_t stored = Libtiff().TIFFGetStrileByteCount(tif, i);
    // libtiff refuses a piece the file does not hold, but only on reaching
    // it: a truncated file is refused here, before the picture exists.
    if (stored == 0) return Refuse(Result::kCorrupt, "damaged TIFF data (an empty strip or tile)");
    if (offset > file.size() || stored > file.size() - offset) {
      return Refuse(Result::kCorrupt, Truncated(file.size(), offset + stored, true));
    }
    largestStored = std::max(largestStored, stored);
    if (compression == COMPRESSION_JPEG && !IsOneBaselineScan(file, offset, stored)) {
      return Refuse(Result::kCorrupt, "TIFF JPEG data other than one baseline scan a strip or tile is not read");
    }
  }
  // libtiff's tables of where the pieces are and how long, 8 bytes each.
  std::uint64_t working = largestStored + std::uint64_t{pieces} * 16;
  if (unpacked) working += UnpackedRowBytes(tif, width, samples);
  if (!plain && !unpacked) working += piece * (separate ? samples : 1);
  if (plain && tiled) working += piece;
  if (compression == COMPRESSION_JPEG) working += std::uint64_t{width} * samples * kJpegRowsMemory;
  if (!budget.Take(working)) return TooLarge(width, height, kDecodeBudget - budget.left() + working);

  if (const Result result = out.Allocate(width, height, budget); result != Result::kOk) return result;
  Result result = Result::kOk;
  if (unpacked) {
    result = ReadUnpacked(tif, file, samples, out);
  } else if (!plain) {
    if (tiled && compression == COMPRESSION_NONE) {
      // libtiff 4.5.0's RGBA reader refuses an uncompressed tile read from a
      // file (not mapped) unless the buffer it reads into is exactly one
      // tile: it rounds its own up to 1 KiB. It is given one of that size,
      // counted above as the largest tile stored.
      tileAsStored.reset(std::malloc(static_cast<std::size_t>(piece)));
      if (tileAsStored == nullptr) return Result::kOutOfMemory;
      Libtiff().TIFFReadBufferSetup(tif, tileAsStored.get(), static_cast<tmsize_t>(piece));
    }
    result = ReadThroughRgba(tif, out);
  } else {
    result = tiled ? ReadPlainTiles(tif, samples, out) : ReadPlainStrips(tif, samples, out);
  }
  if (decoding.jpegWarned) return Refuse(Result::kCorrupt, "damaged JPEG data inside the TIFF");
  return result;
}

}  // namespace picture
