// PNG through libpng's full read API: every colour type and bit depth, palette
// transparency, Adam7. Samples are kept as stored (no gamma or colour-space
// conversion); 16-bit samples are scaled to 8 bits with rounding. libpng's
// transformations produce B, G, R, A rows, which it writes straight into the
// picture's rows, interlaced passes included.
//
// libpng reports errors by longjmp. The function that calls setjmp holds only
// plain values, and everything it must release on the error path is reachable
// from the libpng structures or the picture, so nothing is skipped.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "picture.h"

namespace picture {

namespace {

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->size - source->position) png_error(png, "truncated file");
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// The transformations that turn any PNG into 8-bit B, G, R, A.
void AskForBgra(png_structp png, png_infop info) {
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

}  // namespace

Result DecodePng(std::span<const std::uint8_t> file, Picture& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (png == nullptr) return Result::kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Result::kOutOfMemory;
  }

  Source source{file.data(), file.size(), 0};
  // Written between setjmp and a possible longjmp, so volatile.
  png_bytep* volatile rows = nullptr;
  volatile Result failure = Result::kCorrupt;

  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return failure;
  }

  png_set_read_fn(png, &source, ReadFromMemory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  AskForBgra(png, info);

  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row size");
  failure = out.Allocate(width, height);
  if (failure != Result::kOk) png_error(png, "no storage");
  failure = Result::kOutOfMemory;
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (rows == nullptr) png_error(png, "no row table");
  failure = Result::kCorrupt;
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.row(y);

  png_read_image(png, rows);
  png_read_end(png, nullptr);

  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return Result::kOk;
}

}  // namespace picture
