// GIF through giflib: the first frame, on a canvas of the logical screen's
// size. The frame's own colour table is used when it has one, the global one
// otherwise; its transparent index (from the graphics control extension that
// precedes it) becomes alpha 0, as do canvas pixels the frame does not cover.
// Interlaced frames are put back in row order. Only the records up to the
// first frame are read; later frames are never decoded.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "picture.h"

namespace picture {

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<Source*>(gif->UserData);
  const std::size_t left = source->size - source->position;
  const std::size_t wanted = count < 0 ? 0 : static_cast<std::size_t>(count);
  const std::size_t given = wanted < left ? wanted : left;
  std::memcpy(out, source->data + source->position, given);
  source->position += given;
  return static_cast<int>(given);
}

class Gif {
 public:
  explicit Gif(Source& source) {
    int error = 0;
    gif_ = DGifOpen(&source, ReadFromMemory, &error);
  }
  ~Gif() {
    int error = 0;
    if (gif_ != nullptr) DGifCloseFile(gif_, &error);
  }
  Gif(const Gif&) = delete;
  Gif& operator=(const Gif&) = delete;
  GifFileType* operator->() const { return gif_; }
  GifFileType* get() const { return gif_; }

 private:
  GifFileType* gif_ = nullptr;
};

// The rows of an interlaced frame, in the order they are stored.
std::vector<int> InterlacedOrder(int height) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

Result DecodeFrame(GifFileType* gif, int transparent, Picture& out) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    return Result::kCorrupt;
  }
  // A screen smaller than its first frame grows to hold it.
  const std::uint64_t width = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(gif->SWidth),
      std::uint64_t{static_cast<std::uint32_t>(frame.Left)} + static_cast<std::uint32_t>(frame.Width));
  const std::uint64_t height = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(gif->SHeight),
      std::uint64_t{static_cast<std::uint32_t>(frame.Top)} + static_cast<std::uint32_t>(frame.Height));
  if (!FitsStorage(width, height)) return Result::kTooLarge;
  if (const Result result = out.Allocate(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
      result != Result::kOk) {
    return result;
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  std::vector<int> rows;
  if (frame.Interlace) {
    rows = InterlacedOrder(frame.Height);
  } else {
    for (int y = 0; y < frame.Height; ++y) rows.push_back(y);
  }
  for (const int y : rows) {
    if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return Result::kCorrupt;
    std::uint8_t* pixel =
        out.row(static_cast<std::uint32_t>(frame.Top + y)) + 4 * std::size_t{static_cast<std::uint32_t>(frame.Left)};
    for (const GifPixelType index : line) {
      if (index == transparent) {
        // Stays transparent black.
      } else if (index < colours->ColorCount) {
        const GifColorType& colour = colours->Colors[index];
        pixel[0] = colour.Blue;
        pixel[1] = colour.Green;
        pixel[2] = colour.Red;
        pixel[3] = 0xFF;
      } else {
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 0xFF;
      }
      pixel += 4;
    }
  }
  return Result::kOk;
}

}  // namespace

Result DecodeGif(std::span<const std::uint8_t> file, Picture& out) {
  Source source{file.data(), file.size(), 0};
  const Gif gif(source);
  if (gif.get() == nullptr) return Result::kCorrupt;
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return Result::kCorrupt;
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif.get()) != GIF_OK) return Result::kCorrupt;
        return DecodeFrame(gif.get(), transparent, out);
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return Result::kCorrupt;
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
          GraphicsControlBlock control{};
          if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return Result::kCorrupt;
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
      default:
        return Result::kCorrupt;  // no frame at all
    }
  }
}

}  // namespace picture
