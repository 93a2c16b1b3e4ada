// PNG through libpng's full read API: every colour type and bit depth, palette
// transparency, Adam7. Samples are kept as stored (no gamma or colour-space
// conversion); 16-bit samples keep their high byte, as the Windows build's
// GDI+ gives them. libpng's
// transformations produce B, G, R, A rows, which it writes straight into the
// picture's rows one at a time, interlaced passes included, so no table of
// row pointers is needed.
//
// Budgets: everything libpng allocates comes out of the decode's memory
// budget, beside the picture. The work is known from the header: the image
// data inflated and every row written (Adam7 writes a row once per pass that
// has pixels in it). Chunks that only describe the picture (text, colour
// profiles, gamma) are skipped uninflated, and compressed data beyond the
// picture's last row is refused instead of being inflated to its end. The
// chunks are walked once before, so that a truncated or damaged file is
// refused before anything is allocated.
//
// libpng reports errors by longjmp. The function that calls setjmp holds only
// references that never change, and everything it must release on the error
// path is reachable from the libpng structures or the picture.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "picture.h"
#include "refusal.h"

namespace picture {

namespace {

// Compressed image data that may be read once every row has been: the end of
// the deflate stream and its checksum need a few bytes, and libpng reads its
// input up to 8 KiB at a time. Anything beyond would only be inflated to be
// thrown away (up to 1032 times its size).
constexpr std::uint64_t kSpareImageData = 16 * 1024;

// A fuzzer cannot make checksums match by chance; its build gets past them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kChecksums = false;
#else
constexpr bool kChecksums = true;
#endif

// Work of one call that reads a row, beside the bytes it moves.
constexpr std::uint64_t kRowCallWork = 64;

struct Decoding {
  explicit Decoding(Source& source, Budget& memory) : file(source), budget(memory) {}

  Reader file;
  Budget& budget;
  Result failure = Result::kCorrupt;

  // The chunk being read: libpng reads each chunk's 8-byte header in one
  // call, at the offset where the previous chunk ends.
  std::uint64_t nextChunk = 8;
  std::uint64_t chunkEnd = 0;  // where its data ends (its CRC follows)
  bool inImageData = false;

  // Image data read once the picture's rows are all done.
  bool readingRows = false;
  std::uint32_t height = 0;
  bool interlaced = false;
  std::uint64_t beyondLastRow = 0;
};

// Whether libpng has read every row (it then inflates the rest of the image
// data, to check that the stream ends).
bool RowsDone(png_structp png, const Decoding& decoding) {
  if (!decoding.readingRows) return false;
  return decoding.interlaced ? png_get_current_pass_number(png) >= 7
                             : png_get_current_row_number(png) >= decoding.height;
}

void ReadFromFile(png_structp png, png_bytep out, std::size_t count) {
  auto* decoding = static_cast<Decoding*>(png_get_io_ptr(png));
  const std::uint64_t at = decoding->file.position();
  if (decoding->file.Read(out, count) != count) {
    // The file was whole when its chunks were walked: it has shrunk since.
    NoteRefusal(Truncated(decoding->file.size(), at + count, true));
    png_error(png, "truncated file");
  }
  if (decoding->inImageData && at < decoding->chunkEnd && RowsDone(png, *decoding)) {
    decoding->beyondLastRow += count;
    if (decoding->beyondLastRow > kSpareImageData) {
      NoteRefusal("PNG image data goes on after the picture's last row");
      png_error(png, "image data beyond the picture");
    }
  }
  if (count == 8 && at == decoding->nextChunk) {
    const std::uint64_t length = png_get_uint_31(png, out);
    decoding->chunkEnd = at + 8 + length;
    decoding->nextChunk = decoding->chunkEnd + 4;
    decoding->inImageData = std::memcmp(out + 4, "IDAT", 4) == 0;
  }
}

// Allocations carry their size in front, so that freeing gives it back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  auto* decoding = static_cast<Decoding*>(png_get_mem_ptr(png));
  if (size > SIZE_MAX - kHeader || !decoding->budget.Take(size + kHeader)) {
    NoteRefusalOnce("the PNG decoder's working memory would pass the " + Size(kDecodeBudget) + " allowed");
    decoding->failure = Result::kTooLarge;
    return nullptr;
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(size + kHeader));
  if (block == nullptr) {
    decoding->budget.Give(size + kHeader);
    decoding->failure = Result::kOutOfMemory;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return block + kHeader;
}

void Free(png_structp png, png_voidp memory) {
  if (memory == nullptr) return;
  auto* block = static_cast<std::uint8_t*>(memory) - kHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<Decoding*>(png_get_mem_ptr(png))->budget.Give(size + kHeader);
  std::free(block);
}

// libpng's own words, unless the cause was noted before it was called.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  NoteRefusalOnce(std::string("damaged PNG data (") + (message != nullptr ? message : "") + ")");
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// The transformations that turn any PNG into 8-bit B, G, R, A.
void AskForBgra(png_structp png, png_infop info) {
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_bgr(png);
}

// The work of reading the whole image: each pass's rows inflated, with their
// filter bytes, and written into the picture's rows.
std::uint64_t ImageWork(png_structp png, png_infop info) {
  const std::uint64_t width = png_get_image_width(png, info);
  const std::uint64_t height = png_get_image_height(png, info);
  const std::uint64_t bitsPerPixel = std::uint64_t{png_get_bit_depth(png, info)} * png_get_channels(png, info);
  // 16-bit samples take twice the work of 8-bit ones to scale down.
  const std::uint64_t perByte = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  auto work = [&](std::uint64_t columns, std::uint64_t rows) {
    if (columns == 0 || rows == 0) return std::uint64_t{0};
    return rows * (((columns * bitsPerPixel + 7) / 8 + 1) * perByte + 4 * width);
  };
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) return work(width, height) + height * kRowCallWork;
  std::uint64_t total = 0;
  {
    // Adam7: the first column and row of each pass, and their steps.
    constexpr std::uint64_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    constexpr std::uint64_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    for (int pass = 0; pass < 7; ++pass) {
      const std::uint64_t x0 = kStart[pass][0];
      const std::uint64_t y0 = kStart[pass][1];
      const std::uint64_t columns = width > x0 ? (width - x0 + kStep[pass][0] - 1) / kStep[pass][0] : 0;
      const std::uint64_t rows = height > y0 ? (height - y0 + kStep[pass][1] - 1) / kStep[pass][1] : 0;
      total += work(columns, rows);
    }
  }
  return total + 7 * height * kRowCallWork;  // a call for every row in every pass
}

// Whether the file's chunks are whole up to the end chunk, with the checksum
// of every critical one right (libpng only warns about the others'): read
// once before decoding, so that a truncated or damaged file is refused
// before its storage exists and is written.
// A refusal notes which.
bool ChunksAreWhole(Source& source) {
  Reader file(source, 8);
  std::uint64_t needed = 8;  // the file's bytes up to the end of this chunk
  auto truncated = [&] {
    NoteRefusal(Truncated(source.size(), needed, true));
    return false;
  };
  for (;;) {
    std::uint8_t header[8];
    needed = file.position() + sizeof header;
    if (file.Read(header, sizeof header) != sizeof header) return truncated();
    const std::uint32_t length = png_get_uint_32(header);
    if (length > PNG_UINT_31_MAX) {
      NoteRefusal("damaged PNG data (a chunk's length)");
      return false;
    }
    needed = file.position() + length + 4;
    const bool critical = (header[4] & 0x20) == 0;
    const bool end = std::memcmp(header + 4, "IEND", 4) == 0;
    const bool checked = critical && kChecksums;
    if (!checked) {
      if (!file.Skip(std::uint64_t{length} + 4)) return truncated();
    } else {
      uLong crc = crc32(0, header + 4, 4);
      for (std::uint32_t left = length; left > 0;) {
        const std::span<const std::uint8_t> data = file.Peek(1);
        if (data.empty()) return truncated();
        const auto step = static_cast<uInt>(std::min<std::uint64_t>(left, data.size()));
        crc = crc32(crc, data.data(), step);
        file.Skip(step);
        left -= step;
      }
      std::uint8_t stored[4];
      if (file.Read(stored, sizeof stored) != sizeof stored) return truncated();
      if (png_get_uint_32(stored) != crc) {
        NoteRefusal("damaged PNG data (chunk " + std::string(reinterpret_cast<const char*>(header + 4), 4) +
                    " fails its checksum)");
        return false;
      }
    }
    if (end) return true;
  }
}

Result Read(png_structp png, png_infop info, Source& source, Decoding& decoding, Picture& out) {
  if (setjmp(png_jmpbuf(png))) return decoding.failure;

  png_set_read_fn(png, &decoding, ReadFromFile);
  // The layer's own limits decide, not libpng's default of a million pixels
  // a side.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Everything but the picture's own chunks is skipped, unread.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  if (!kChecksums) {
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  }
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Before libpng sizes its own row buffers from the header.
  decoding.failure = Result::kTooLarge;
  if (!FitsStorage(width, height)) {
    TooLarge(width, height);
    png_error(png, "too large");
  }
  if (ImageWork(png, info) > WorkAllowance(source.size())) {
    TooMuchWork(width, height, source.size());
    png_error(png, "too much work");
  }
  AskForBgra(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  decoding.failure = Result::kCorrupt;
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row size");

  decoding.failure = out.Allocate(width, height, decoding.budget);
  if (decoding.failure != Result::kOk) png_error(png, "no storage");
  decoding.failure = Result::kCorrupt;
  decoding.height = height;
  decoding.interlaced = passes > 1;
  decoding.readingRows = true;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out.row(y), nullptr);
  }
  png_read_end(png, nullptr);
  return Result::kOk;
}

}  // namespace

Result DecodePng(Source& file, Budget& budget, Picture& out) {
  if (!ChunksAreWhole(file)) return Result::kCorrupt;
  Decoding decoding(file, budget);
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning, &decoding, Allocate, Free);
  if (png == nullptr) return Result::kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Result::kOutOfMemory;
  }
  const Result result = Read(png, info, file, decoding, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

}  // namespace picture
