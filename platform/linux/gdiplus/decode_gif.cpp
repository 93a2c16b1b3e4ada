// GIF through giflib: the first frame, on a canvas of the logical screen's
// size, in its own colours, the global ones or Windows' default ones, its
// transparent index as alpha 0 (docs/decoders.md). Left out: every later frame
// (never read). Nothing here throws: giflib calls back into this file from C.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "libraries.h"
#include "picture.h"
#include "refusal.h"

namespace picture {

namespace {

// giflib, opened when the first picture that needs it is decoded.
#define GIF_FUNCTIONS(F)  \
  F(DGifCloseFile)        \
  F(DGifExtensionToGCB)   \
  F(DGifGetExtension)     \
  F(DGifGetExtensionNext) \
  F(DGifGetImageDesc)     \
  F(DGifGetLine)          \
  F(DGifGetRecordType)    \
  F(DGifOpen)             \
  F(GifErrorString)
PICTURE_LIBRARY(GifLibrary, GIF_FUNCTIONS);

const GifLibrary& Libgif() {
  static const GifLibrary library(GDIPLUS_GIF_LIBRARY);
  return library;
}

// Work of one pixel of the frame: its code unpacked, its index looked up and
// its four bytes written.
constexpr std::uint64_t kPixelWork = 8;

// giflib's words for its error, where it has any.
std::string Damaged(const GifFileType* gif) {
  const char* words = Libgif().GifErrorString(gif->Error);
  return std::string("damaged GIF data") + (words != nullptr ? std::string(" (") + words + ")" : std::string());
}

int ReadFromFile(GifFileType* gif, GifByteType* out, int count) {
  auto* file = static_cast<Reader*>(gif->UserData);
  return static_cast<int>(file->Read(out, count < 0 ? 0 : static_cast<std::size_t>(count)));
}

class Gif {
 public:
  explicit Gif(Reader& file) {
    int error = 0;
    gif_ = Libgif().DGifOpen(&file, ReadFromFile, &error);
  }
  ~Gif() {
    int error = 0;
    if (gif_ != nullptr) Libgif().DGifCloseFile(gif_, &error);
  }
  Gif(const Gif&) = delete;
  Gif& operator=(const Gif&) = delete;
  GifFileType* operator->() const { return gif_; }
  GifFileType* get() const { return gif_; }

 private:
  GifFileType* gif_ = nullptr;
};

// Whether the frame's data, a chain of sub-blocks from `at` up to an empty
// one, is all in the file.
bool DataIsWhole(Source& file, std::uint64_t at) {
  Reader blocks(file, at);
  for (;;) {
    std::uint8_t length = 0;
    if (blocks.Read(&length, 1) != 1) return false;
    if (length == 0) return true;
    if (!blocks.Skip(length)) return false;
  }
}

// The colours of a file without any colour table.
struct DefaultColours {
  GifColorType colours[256] = {{0, 0, 0}, {0xFF, 0xFF, 0xFF}};
  ColorMapObject map{256, 8, false, colours};
};

Result DecodeFrame(GifFileType* gif, int transparent, Reader& file, Source& source, Budget& budget, Picture& out) {
  const GifImageDesc& frame = gif->Image;
  static DefaultColours fallback;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr) colours = &fallback.map;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return Refuse(Result::kCorrupt, "damaged GIF data (its first frame's place)");
  }
  // A screen smaller than its first frame grows to hold it.
  const std::uint64_t width = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(gif->SWidth),
      std::uint64_t{static_cast<std::uint32_t>(frame.Left)} + static_cast<std::uint32_t>(frame.Width));
  const std::uint64_t height = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(gif->SHeight),
      std::uint64_t{static_cast<std::uint32_t>(frame.Top)} + static_cast<std::uint32_t>(frame.Height));
  if (!FitsStorage(width, height)) return TooLarge(width, height);
  const auto frameWidth = static_cast<std::uint32_t>(frame.Width);
  const auto frameHeight = static_cast<std::uint32_t>(frame.Height);
  if (std::uint64_t{frameWidth} * frameHeight * kPixelWork > WorkAllowance(source.size())) {
    return TooMuchWork(frameWidth, frameHeight, source.size());
  }
  // A truncated frame is refused before the canvas exists.
  if (!DataIsWhole(source, file.position())) {
    return Refuse(Result::kCorrupt,
                  "truncated after " + Count(source.size()) + " bytes, in the data of its first frame");
  }
  if (!budget.Take(frameWidth)) return TooLarge(width, height, frameWidth);
  if (const Result result = out.Allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), budget);
      result != Result::kOk) {
    return result;
  }
  const std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[frameWidth]);
  if (line == nullptr) return Result::kOutOfMemory;
  // An interlaced frame stores every 8th row from row 0, then every 8th from
  // row 4, every 4th from row 2 and every 2nd from row 1.
  constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
  constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const std::uint32_t first = frame.Interlace ? kStart[pass] : 0;
    const std::uint32_t step = frame.Interlace ? kStep[pass] : 1;
    for (std::uint32_t y = first; y < frameHeight; y += step) {
      if (Libgif().DGifGetLine(gif, line.get(), frame.Width) != GIF_OK) {
        return Refuse(Result::kCorrupt, Damaged(gif));
      }
      std::uint8_t* pixel =
          out.row(static_cast<std::uint32_t>(frame.Top) + y) + 4 * std::size_t{static_cast<std::uint32_t>(frame.Left)};
      for (std::uint32_t x = 0; x < frameWidth; ++x, pixel += 4) {
        const GifPixelType index = line[x];
        if (index < colours->ColorCount) {
          const GifColorType& colour = colours->Colors[index];
          pixel[0] = colour.Blue;
          pixel[1] = colour.Green;
          pixel[2] = colour.Red;
          pixel[3] = index == transparent ? 0 : 0xFF;
        } else if (index == transparent) {
          // Stays transparent black.
        } else {
          pixel[0] = pixel[1] = pixel[2] = 0;
          pixel[3] = 0xFF;
        }
      }
    }
  }
  return Result::kOk;
}

}  // namespace

Result DecodeGif(Source& file, Budget& budget, Picture& out) {
  if (!Libgif().missing.empty()) return Refuse(Result::kUnknownFormat, "GIF " + Libgif().missing);
  Reader reader(file);
  const Gif gif(reader);
  if (gif.get() == nullptr) return Refuse(Result::kCorrupt, "damaged GIF data (its screen descriptor)");
  const auto damaged = [&] { return Refuse(Result::kCorrupt, Damaged(gif.get())); };
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (Libgif().DGifGetRecordType(gif.get(), &record) != GIF_OK) return damaged();
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        if (Libgif().DGifGetImageDesc(gif.get()) != GIF_OK) return damaged();
        return DecodeFrame(gif.get(), transparent, reader, file, budget, out);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (Libgif().DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return damaged();
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
          GraphicsControlBlock control{};
          if (Libgif().DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
            transparent = control.TransparentColor;
        }
        while (block != nullptr) {
          if (Libgif().DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return damaged();
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
      default:
        return Refuse(Result::kCorrupt, "a GIF without a frame");
    }
  }
}

}  // namespace picture
