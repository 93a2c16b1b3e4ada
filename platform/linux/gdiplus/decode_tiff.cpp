// TIFF through libtiff: the first page only.
//
// The common case, 8-bit RGB or grey in strips with the samples of a pixel
// together (any compression), is read a scanline at a time straight into the
// picture's rows and spread to B, G, R, A in place; its alpha is kept as stored
// when unassociated and divided out when associated (premultiplied). Every
// other layout (tiles, separate planes, palettes, other depths, CMYK, YCbCr
// subsampling, other orientations) goes through libtiff's RGBA reader, which
// also writes into the picture's rows; it premultiplies alpha, which is then
// divided out again.
//
// libtiff's messages are swallowed; its single allocations are capped at the
// largest picture the layer accepts.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "picture.h"

namespace picture {

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

tmsize_t Read(thandle_t handle, void* out, tmsize_t count) {
  auto* source = static_cast<Source*>(handle);
  const std::size_t left = source->position < source->size ? source->size - source->position : 0;
  const std::size_t given = std::min(left, static_cast<std::size_t>(std::max<tmsize_t>(count, 0)));
  std::memcpy(out, source->data + source->position, given);
  source->position += given;
  return static_cast<tmsize_t>(given);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->position;
  if (whence == SEEK_END) base = source->size;
  const std::uint64_t target = base + offset;
  if (target < base) return static_cast<toff_t>(-1);
  source->position = static_cast<std::size_t>(std::min<std::uint64_t>(target, SIZE_MAX));
  return target;
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Source*>(handle)->size; }

int Map(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<Source*>(handle);
  *base = const_cast<std::uint8_t*>(source->data);
  *size = source->size;
  return 1;
}

void Unmap(thandle_t, void*, toff_t) {}

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class Tiff {
 public:
  explicit Tiff(Source& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kLargestStorage));
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    tiff_ = TIFFClientOpenExt("picture", "r", &source, Read, Write, Seek, Close, Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
  }
  ~Tiff() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  TIFF* get() const { return tiff_; }

 private:
  TIFF* tiff_ = nullptr;
};

std::uint16_t Field16(TIFF* tiff, ttag_t tag, std::uint16_t fallback) {
  std::uint16_t value = fallback;
  return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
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
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count == 0 || kinds == nullptr) return 0;
  if (kinds[0] == EXTRASAMPLE_UNASSALPHA) return EXTRASAMPLE_UNASSALPHA;
  // An unspecified extra sample after RGB is taken as alpha, as libtiff does.
  if (kinds[0] == EXTRASAMPLE_ASSOCALPHA || (kinds[0] == EXTRASAMPLE_UNSPECIFIED && colourSamples == 3)) {
    return EXTRASAMPLE_ASSOCALPHA;
  }
  return 0;
}

// 8-bit RGB(A) or grey(+alpha) strips with contiguous samples.
bool IsPlainLayout(TIFF* tiff, std::uint16_t samples) {
  const std::uint16_t photometric = Field16(tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  return !TIFFIsTiled(tiff) && Field16(tiff, TIFFTAG_BITSPERSAMPLE, 1) == 8 &&
         Field16(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == SAMPLEFORMAT_UINT &&
         Field16(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_CONTIG &&
         Field16(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == ORIENTATION_TOPLEFT &&
         ((photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
          (grey && (samples == 1 || samples == 2)));
}

Result ReadPlain(TIFF* tiff, std::uint16_t samples, Picture& out) {
  const bool grey = Field16(tiff, TIFFTAG_PHOTOMETRIC, 0) != PHOTOMETRIC_RGB;
  const bool whiteIsZero = Field16(tiff, TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_MINISWHITE;
  const int colourSamples = grey ? 1 : 3;
  const int alpha = AlphaKind(tiff, colourSamples, samples);
  if (TIFFScanlineSize64(tiff) != std::uint64_t{out.width()} * samples) return Result::kCorrupt;
  for (std::uint32_t y = 0; y < out.height(); ++y) {
    std::uint8_t* row = out.row(y);
    if (TIFFReadScanline(tiff, row, y, 0) != 1) return Result::kCorrupt;
    // Spread from the right, so that no sample is overwritten before it is read.
    for (std::uint32_t x = out.width(); x-- > 0;) {
      const std::uint8_t* in = row + std::size_t{x} * samples;
      std::uint8_t red = in[0];
      std::uint8_t green = grey ? in[0] : in[1];
      std::uint8_t blue = grey ? in[0] : in[2];
      const std::uint8_t a = alpha != 0 ? in[colourSamples] : 0xFF;
      if (whiteIsZero) {
        red = green = blue = static_cast<std::uint8_t>(255 - red);
      }
      if (alpha == EXTRASAMPLE_ASSOCALPHA) {
        red = Unpremultiply(red, a);
        green = Unpremultiply(green, a);
        blue = Unpremultiply(blue, a);
      }
      std::uint8_t* pixel = row + std::size_t{x} * 4;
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
  if (TIFFRGBAImageOK(tiff, message) != 1) return Result::kCorrupt;
  auto* raster = reinterpret_cast<std::uint32_t*>(out.pixels());
  if (TIFFReadRGBAImageOriented(tiff, out.width(), out.height(), raster, ORIENTATION_TOPLEFT, 1) != 1) {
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

}  // namespace

Result DecodeTiff(std::span<const std::uint8_t> file, Picture& out) {
  Source source{file.data(), file.size(), 0};
  const Tiff tiff(source);
  if (tiff.get() == nullptr) return Result::kCorrupt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return Result::kCorrupt;
  }
  if (const Result result = out.Allocate(width, height); result != Result::kOk) {
    return width == 0 || height == 0 ? Result::kCorrupt : result;
  }
  const std::uint16_t samples = Field16(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
  return IsPlainLayout(tiff.get(), samples) ? ReadPlain(tiff.get(), samples, out) : ReadThroughRgba(tiff.get(), out);
}

}  // namespace picture
