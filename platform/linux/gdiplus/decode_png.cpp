// PNG through libpng's full read API (every colour type and bit depth,
// palette transparency, Adam7), and without libpng for plain 8-bit RGB and
// RGBA files, inflated by libdeflate and unfiltered in the picture's storage
// into the same bytes (docs/decoders.md). Left out: gamma and colour-space
// conversion (samples are kept as stored), chunk checksums (as on Windows),
// and every chunk that only describes the picture (skipped uninflated).
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "picture.h"
#include "refusal.h"

namespace picture {

namespace {

// Compressed image data that may be read once every row has been: the end of
// the deflate stream and its checksum need a few bytes, and libpng reads its
// input up to 8 KiB at a time. Anything beyond would only be inflated to be
// thrown away (up to 1032 times its size).
constexpr std::uint64_t kSpareImageData = 16 * 1024;

// Chunk checksums are not checked: Windows shows a picture whose chunks'
// checksums are stale as if they were right. The zlib stream's own checksum
// still is, except in a fuzzing build (a fuzzer cannot make it match by
// chance).
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kStreamChecksum = false;
#else
constexpr bool kStreamChecksum = true;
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
  // The image data ended before the picture's last row: Windows shows such a
  // picture, the rows it lacks left transparent black. Only when the image
  // data is one run of chunks: data split by another chunk stays refused.
  bool endedEarly = false;
  bool oneRun = false;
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

// libpng's own words, unless the cause was noted before it was called; none
// when its memory ran out (its words would call the file damaged).
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* decoding = static_cast<Decoding*>(png_get_mem_ptr(png));
  if (decoding != nullptr && decoding->readingRows && decoding->oneRun && message != nullptr &&
      std::strcmp(message, "Not enough image data") == 0) {
    decoding->endedEarly = true;
  }
  if (decoding == nullptr || decoding->failure != Result::kOutOfMemory) {
    NoteRefusalOnce(std::string("damaged PNG data (") + (message != nullptr ? message : "") + ")");
  }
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

// Whether the file's chunks are whole up to the end chunk: read once before
// decoding, so that a truncated file is refused before its storage exists and
// is written. Checksums are not checked (see kStreamChecksum). A refusal
// notes why. `oneRun`: whether the image data chunks follow one another
// with no other chunk between them.
bool ChunksAreWhole(Source& source, bool& oneRun) {
  Reader file(source, 8);
  int runs = 0;
  bool inRun = false;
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
    const bool end = std::memcmp(header + 4, "IEND", 4) == 0;
    const bool imageData = std::memcmp(header + 4, "IDAT", 4) == 0;
    if (imageData && !inRun) ++runs;
    inRun = imageData;
    oneRun = runs == 1;
    if (!file.Skip(std::uint64_t{length} + 4)) return truncated();
    if (end) return true;
  }
}

// ------------------------------------------------------------- plain files

// Chunks other than the image data that libpng reads whole are limited
// (8 MB by default); the plain path keeps well inside that.
constexpr std::uint32_t kPlainAncillaryLength = 1 << 20;
// The decompressor's own memory, beside the picture.
constexpr std::uint64_t kInflaterMemory = 64 * 1024;

struct PlainLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;             // 3 or 4
  std::uint64_t imageData = 0;       // bytes of all image data chunks
  std::uint64_t firstImageData = 0;  // offset of the first one's header
  unsigned imageDataChunks = 0;
};

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the file is a plain one, and its layout: 8-bit RGB or RGBA, not
// interlaced, its header first, one run of image data, and no transparency,
// other critical or large chunk.
bool WalkPlain(Source& source, PlainLayout& layout) {
  Reader file(source, 8);
  bool first = true;
  bool dataEnded = false;
  for (;;) {
    const std::uint64_t at = file.position();
    std::uint8_t header[8];
    if (file.Read(header, sizeof header) != sizeof header) return false;
    const std::uint32_t length = png_get_uint_32(header);
    if (length > PNG_UINT_31_MAX) return false;
    if (!IsLetter(header[4]) || !IsLetter(header[5]) || !IsLetter(header[6]) || !IsLetter(header[7])) return false;
    const bool imageData = std::memcmp(header + 4, "IDAT", 4) == 0;
    if (first) {
      std::uint8_t ihdr[13];
      if (std::memcmp(header + 4, "IHDR", 4) != 0 || length != sizeof ihdr) return false;
      if (file.Read(ihdr, sizeof ihdr) != sizeof ihdr || !file.Skip(4)) return false;
      layout.width = png_get_uint_32(ihdr);
      layout.height = png_get_uint_32(ihdr + 4);
      const std::uint8_t depth = ihdr[8], colour = ihdr[9];
      // 8 bits; RGB or RGBA; deflate, adaptive filters, no interlacing.
      if (depth != 8 || (colour != 2 && colour != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) return false;
      if (!FitsStorage(layout.width, layout.height)) return false;
      layout.channels = colour == 6 ? 4 : 3;
      first = false;
      continue;
    }
    if (std::memcmp(header + 4, "IEND", 4) == 0) return layout.imageDataChunks > 0;
    if (imageData) {
      if (dataEnded) return false;  // one run of image data only
      const std::uint64_t filtered = std::uint64_t{layout.height} * (std::uint64_t{layout.width} * layout.channels + 1);
      if (length > filtered) return false;
      if (layout.imageDataChunks++ == 0) layout.firstImageData = at;
      layout.imageData += length;
    } else {
      if (layout.imageDataChunks > 0) dataEnded = true;
      // Critical chunks (PLTE, unknown ones) and transparency: libpng's.
      const bool critical = (header[4] & 0x20) == 0;
      if (critical || std::memcmp(header + 4, "tRNS", 4) == 0 || length > kPlainAncillaryLength) return false;
    }
    if (!file.Skip(std::uint64_t{length} + 4)) return false;
  }
}

// The image data of every chunk, one after the other.
bool GatherImageData(Source& source, const PlainLayout& layout, std::uint8_t* out) {
  std::uint64_t at = layout.firstImageData;
  for (unsigned chunk = 0; chunk < layout.imageDataChunks; ++chunk) {
    std::uint8_t header[8];
    if (!source.ReadAll(at, header, sizeof header)) return false;
    const std::uint32_t length = png_get_uint_32(header);
    if (!source.ReadAll(at + 8, out, length)) return false;
    out += length;
    at += 8 + std::uint64_t{length} + 4;
  }
  return true;
}

// A pixel's four bytes as one word (bytes in memory order, lowest first),
// so that each filter works on all samples of a pixel at once; no sum
// carries from one byte into the next.
std::uint32_t AddBytes(std::uint32_t x, std::uint32_t y) {
  return ((x & 0x7F7F7F7Fu) + (y & 0x7F7F7F7Fu)) ^ ((x ^ y) & 0x80808080u);
}

// (a + b) / 2 rounded down, byte by byte.
std::uint32_t AverageBytes(std::uint32_t a, std::uint32_t b) { return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1); }

std::uint32_t PaethBytes(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t out = 0;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF);
    const int y = static_cast<int>((b >> shift) & 0xFF);
    const int z = static_cast<int>((c >> shift) & 0xFF);
    const int p = x + y - z;
    const int px = p > x ? p - x : x - p;
    const int py = p > y ? p - y : y - p;
    const int pz = p > z ? p - z : z - p;
    const int chosen = px <= py && px <= pz ? x : py <= pz ? y : z;
    out |= static_cast<std::uint32_t>(chosen) << shift;
  }
  return out;
}

// Undoes one row's filter `kFilter` into `row` as B, G, R, A; `above` is the
// row before, already done (read only when kAbove). The samples come as R, G,
// B(, A); each pixel's are turned into B, G, R(, A) first, so that every
// filter takes its neighbours from the finished rows as they are. `row` may
// lie before `in` in the same memory: each pixel is read before it is
// written.
template <unsigned kChannels, unsigned kFilter, bool kAbove>
void UnfilterRow(const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* row, std::uint32_t width) {
  std::uint32_t left = 0;
  std::uint32_t upLeft = 0;
  for (std::uint32_t x = 0; x < width; ++x, in += kChannels) {
    std::uint32_t sample = 0;
    if constexpr (kChannels == 4) {
      std::memcpy(&sample, in, 4);
    } else {
      sample = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16;
    }
    sample = (sample & 0xFF00FF00u) | ((sample >> 16) & 0xFFu) | ((sample & 0xFFu) << 16);
    std::uint32_t up = 0;
    if constexpr (kAbove) std::memcpy(&up, above + std::size_t{x} * 4, 4);
    std::uint32_t predicted = 0;
    if constexpr (kFilter == 1) predicted = left;
    if constexpr (kFilter == 2) predicted = up;
    if constexpr (kFilter == 3) predicted = AverageBytes(left, up);
    if constexpr (kFilter == 4) predicted = PaethBytes(left, up, upLeft);
    std::uint32_t value = AddBytes(sample, predicted);
    if constexpr (kChannels == 3) value |= 0xFF000000u;
    std::memcpy(row + std::size_t{x} * 4, &value, 4);
    left = value;
    upLeft = up;
  }
}

template <unsigned kChannels, bool kAbove>
bool UnfilterAs(unsigned filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* row,
                std::uint32_t width) {
  switch (filter) {
    case 0:
      UnfilterRow<kChannels, 0, kAbove>(in, above, row, width);
      return true;
    case 1:
      UnfilterRow<kChannels, 1, kAbove>(in, above, row, width);
      return true;
    case 2:
      UnfilterRow<kChannels, 2, kAbove>(in, above, row, width);
      return true;
    case 3:
      UnfilterRow<kChannels, 3, kAbove>(in, above, row, width);
      return true;
    case 4:
      UnfilterRow<kChannels, 4, kAbove>(in, above, row, width);
      return true;
    default:
      return false;
  }
}

// One row, its filter byte first, with the row before or null; false for a
// filter PNG does not have.
template <unsigned kChannels>
bool Unfilter(const std::uint8_t* filtered, const std::uint8_t* above, std::uint8_t* row, std::uint32_t width) {
  return above != nullptr ? UnfilterAs<kChannels, true>(filtered[0], filtered + 1, above, row, width)
                          : UnfilterAs<kChannels, false>(filtered[0], filtered + 1, above, row, width);
}

// Decodes a plain file into `out`; false, with `out` empty and the budget as
// it was, when the file is not plain or anything in the path fails.
bool DecodePlain(Source& source, Budget& budget, Picture& out) {
  PlainLayout layout;
  if (!WalkPlain(source, layout)) return false;
  const std::uint32_t width = layout.width;
  const std::uint32_t height = layout.height;
  const std::size_t rowBytes = std::size_t{width} * layout.channels + 1;
  const std::size_t filtered = rowBytes * height;
  // The same work libpng's path is allowed for the file; beyond it, libpng's
  // path refuses it.
  const std::uint64_t work = std::uint64_t{height} * (rowBytes + 4 * std::uint64_t{width}) + height * kRowCallWork;
  if (work > WorkAllowance(source.size())) return false;

  if (layout.imageData >= kLargestStorage) return false;
  const std::uint64_t compressedMemory = layout.imageData + kInflaterMemory;
  if (!budget.Take(compressedMemory)) return false;
  auto* compressed = static_cast<std::uint8_t*>(std::malloc(layout.imageData));
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  // The filtered rows are inflated where they end up, at the end of the
  // storage: RGBA's filter bytes need `height` bytes beyond the picture.
  const std::size_t spare = filtered > std::size_t{4} * width * height ? filtered - std::size_t{4} * width * height : 0;
  bool done = compressed != nullptr && inflater != nullptr && out.Allocate(width, height, budget, spare) == Result::kOk;
  if (done) {
    // The storage's pages are made resident on another core while the image
    // data is read, rather than one fault at a time as the rows arrive.
    // Without a thread to spare, the calling one does it; a small picture
    // needs no thread.
    std::jthread prefault;
    if (out.capacity() >= kPrefaultAtLeast) {
      try {
        prefault = std::jthread(Prefault, out.pixels(), out.capacity());
      } catch (const std::system_error&) {
        Prefault(out.pixels(), out.capacity());
      }
    }
    Prefault(compressed, layout.imageData);
    done = GatherImageData(source, layout, compressed);
  }
  if (done) {
    std::uint8_t* staged = out.pixels() + (out.capacity() - filtered);
    std::size_t used = 0;
    // The zlib stream: its header, deflated data ending with the chunks'
    // data, and its checksum (skipped as libpng skips it in a fuzzing
    // build). A window other than 32 KiB is one zlib holds the data to, and
    // libdeflate does not: libpng's then.
    const std::uint64_t wrapped = layout.imageData;
    done = wrapped > 6 && compressed[0] == 0x78 && (compressed[1] & 0x20) == 0 &&
           (unsigned{compressed[0]} << 8 | compressed[1]) % 31 == 0 &&
           libdeflate_deflate_decompress_ex(inflater, compressed + 2, wrapped - 6, staged, filtered, &used, nullptr) ==
               LIBDEFLATE_SUCCESS &&
           used == wrapped - 6 &&
           (!kStreamChecksum || libdeflate_adler32(1, staged, filtered) == png_get_uint_32(compressed + wrapped - 4));
    for (std::uint32_t y = 0; done && y < height; ++y) {
      const std::uint8_t* above = y > 0 ? out.row(y - 1) : nullptr;
      done = layout.channels == 4 ? Unfilter<4>(staged + y * rowBytes, above, out.row(y), width)
                                  : Unfilter<3>(staged + y * rowBytes, above, out.row(y), width);
    }
  }
  libdeflate_free_decompressor(inflater);
  std::free(compressed);
  budget.Give(compressedMemory);
  if (!done && !out.empty()) {
    budget.Give(out.capacity());
    out.Clear();
  }
  // libpng's path gives the reasons, should it refuse the file too.
  if (!done) TakeRefusal();
  return done;
}

// ------------------------------------------------------------- through libpng

// libpng reports errors by longjmp to here: this function holds only
// references that never change, and everything it must release on the error
// path is reachable from the libpng structures or the picture.
Result Read(png_structp png, png_infop info, Source& source, Decoding& decoding, Picture& out) {
  if (setjmp(png_jmpbuf(png))) {
    if (decoding.endedEarly && !out.empty()) {
      TakeRefusal();
      return Result::kOk;
    }
    return decoding.failure;
  }

  png_set_read_fn(png, &decoding, ReadFromFile);
  // The layer's own limits decide, not libpng's default of a million pixels
  // a side.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Everything but the picture's own chunks is skipped, unread.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  if (!kStreamChecksum) png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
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

// A file whose chunks are whole, through libpng.
Result DecodeWithLibpng(Source& file, Budget& budget, Picture& out, bool oneRun) {
  Decoding decoding(file, budget);
  decoding.oneRun = oneRun;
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

}  // namespace

Result DecodePng(Source& file, Budget& budget, Picture& out) {
  bool oneRun = false;
  if (!ChunksAreWhole(file, oneRun)) return Result::kCorrupt;
  if (DecodePlain(file, budget, out)) return Result::kOk;
  return DecodeWithLibpng(file, budget, out, oneRun);
}

Result DecodePngWithLibpng(Source& file, Budget& budget, Picture& out) {
  bool oneRun = false;
  if (!ChunksAreWhole(file, oneRun)) return Result::kCorrupt;
  return DecodeWithLibpng(file, budget, out, oneRun);
}

}  // namespace picture
