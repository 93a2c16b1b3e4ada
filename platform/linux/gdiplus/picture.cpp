// Picture storage, sources and their reader, and the choice of decoder by
// the file's first bytes.
#include "picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "refusal.h"

namespace picture {

// Takes the storage and leaves `other` empty, so only one of the two frees it.
Picture::Picture(Picture&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::exchange(other.pixels_, nullptr)),
      spare_(std::exchange(other.spare_, 0)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  // Without this test, moving a picture onto itself would free its pixels before taking them.
  if (this != &other) {
    Clear();
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pixels_ = std::exchange(other.pixels_, nullptr);
    spare_ = std::exchange(other.spare_, 0);
  }
  return *this;
}

Picture::~Picture() { Clear(); }

void Picture::Clear() {
  // Pairs with the calloc in Allocate; free ignores null, so clearing an empty picture does
  // nothing.
  std::free(pixels_);
  pixels_ = nullptr;
  width_ = 0;
  height_ = 0;
  spare_ = 0;
}

bool FitsStorage(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return false;
  // With each side below 2^31, 4 * width * height stays below 2^64 and cannot wrap on the next
  // line. 23,170 x 23,170 needs 2,147,395,600 bytes and fits; 23,171 x 23,171 needs 2,147,580,964
  // and does not.
  if (width >= kLargestStorage || height >= kLargestStorage) return false;
  return 4 * width * height < kLargestStorage;
}

void Prefault(void* storage, std::size_t size) {
  if (size < kPrefaultAtLeast) return;
  // The whole pages inside the block; its ends share pages with the heap.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down to a page. With 4,096-byte pages, a block of 0x100000
  // bytes at 0x1010 gives 0x2000 to 0x101000.
  const auto start = (reinterpret_cast<std::uintptr_t>(storage) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(storage) + size) & ~(page - 1);
  // Older kernels (before 5.14) do not know it: the pages then come one by
  // one, as the decoder writes them.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

Result Picture::Allocate(std::uint32_t width, std::uint32_t height, Budget& budget, std::size_t spare) {
  Clear();
  if (width == 0 || height == 0) return Refuse(Result::kTooLarge, "claims a picture of no pixels");
  if (!FitsStorage(width, height) || spare >= kLargestStorage) return TooLarge(width, height);
  const std::size_t size = std::size_t{4} * width * height + spare;
  // A Take that fails leaves the budget as it was, so kDecodeBudget - left() is what this decode
  // has already taken; the refusal counts it, and the spare bytes, beside the pixels.
  if (!budget.Take(size)) return TooLarge(width, height, kDecodeBudget - budget.left() + spare);
  // calloc: large blocks come zeroed from the system, and stay off the
  // resident set until written.
  auto* pixels = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (pixels == nullptr) {
    return Refuse(Result::kOutOfMemory,
                  Count(width) + " x " + Count(height) + ": out of memory for its " + Size(4.0L * width * height));
  }
  // Set only once the storage exists, so a refused Allocate leaves the picture empty, as Clear
  // made it.
  pixels_ = pixels;
  width_ = width;
  height_ = height;
  spare_ = spare;
  return Result::kOk;
}

Result Picture::Allocate(std::uint32_t width, std::uint32_t height) {
  Budget storage(kLargestStorage);
  return Allocate(width, height, storage);
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (offset >= bytes_.size()) return 0;
  // The check above keeps this subtraction from wrapping below zero.
  const std::size_t given = std::min<std::uint64_t>(count, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, given);
  return given;
}

std::size_t PartSource::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (offset >= size_) return 0;
  // Offsets count from the part's start, and the count is cut at its end: with start 100 and size
  // 50, asking for 20 bytes at 40 reads 10 bytes at 140 of the whole.
  return whole_.ReadAt(start_ + offset, out, std::min<std::uint64_t>(count, size_ - offset));
}

bool Reader::Fill() {
  start_ = 0;
  end_ = source_.ReadAt(position_, buffer_, sizeof buffer_);
  position_ += end_;
  return end_ > 0;
}

std::size_t Reader::Read(std::uint8_t* out, std::size_t count) {
  std::size_t given = 0;
  while (given < count) {
    // Buffered bytes go out first, since position_ already lies behind them. With 10 bytes
    // buffered, a read of 100,000 copies those 10 and then takes the other 99,990 straight from
    // the source.
    if (start_ == end_) {
      if (count - given >= sizeof buffer_) {  // large reads skip the buffer
        const std::size_t got = source_.ReadAt(position_, out + given, count - given);
        position_ += got;
        given += got;
        break;
      }
      if (!Fill()) break;
    }
    const std::size_t step = std::min(count - given, end_ - start_);
    std::memcpy(out + given, buffer_ + start_, step);
    start_ += step;
    given += step;
  }
  return given;
}

bool Reader::Skip(std::uint64_t count) {
  const std::size_t buffered = end_ - start_;
  if (count <= buffered) {
    start_ += static_cast<std::size_t>(count);
    return true;
  }
  // position_ already counts the buffered bytes, so only the rest is added: skipping 100 with 10
  // buffered moves it by 90. The buffer must then be dropped, as its bytes lie before the new
  // position. Landing exactly on the end still counts as success.
  position_ += count - buffered;
  start_ = end_ = 0;
  return position_ <= source_.size();
}

std::span<const std::uint8_t> Reader::Peek(std::size_t count) {
  count = std::min(count, sizeof buffer_);
  if (end_ - start_ < count) {
    // Keep what is buffered, and read on behind it.
    std::memmove(buffer_, buffer_ + start_, end_ - start_);
    // The kept bytes now begin at 0, so the read below can fill all the room behind them.
    end_ -= start_;
    start_ = 0;
    const std::size_t got = source_.ReadAt(position_, buffer_ + end_, sizeof buffer_ - end_);
    position_ += got;
    end_ += got;
  }
  // The span may be longer than asked, or shorter at the end of the file. It points into buffer_,
  // so a later Read or Peek may overwrite it.
  return {buffer_ + start_, end_ - start_};
}

namespace {

// One way a file can start and the decoder for it; a format with several beginnings has a row for
// each.
struct Format {
  const char* name;
  std::span<const std::uint8_t> magic;
  Result (*decode)(Source&, Budget&, Picture&);
};

constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kGif87[] = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::uint8_t kGif89[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::uint8_t kBmp[] = {'B', 'M'};
constexpr std::uint8_t kTiffLittle[] = {'I', 'I', 42, 0};
constexpr std::uint8_t kTiffBig[] = {'M', 'M', 0, 42};
constexpr std::uint8_t kBigTiffLittle[] = {'I', 'I', 43, 0};
constexpr std::uint8_t kBigTiffBig[] = {'M', 'M', 0, 43};
constexpr std::uint8_t kIco[] = {0, 0, 1, 0};

constexpr Format kFormats[] = {
    {"PNG", kPng, DecodePng},
    {"JPEG", kJpeg, DecodeJpeg},
    {"GIF", kGif87, DecodeGif},
    {"GIF", kGif89, DecodeGif},
    {"BMP", kBmp, DecodeBmp},
    {"TIFF", kTiffLittle, DecodeTiff},
    {"TIFF", kTiffBig, DecodeTiff},
    {"BigTIFF", kBigTiffLittle, DecodeTiff},
    {"BigTIFF", kBigTiffBig, DecodeTiff},
    {"ICO", kIco, DecodeIco},
};

// The reason for a refusal that its decoder gave no words for.
std::string GeneralReason(Result result, const char* format, const std::uint8_t* first, std::size_t got) {
  switch (result) {
    case Result::kUnknownFormat: {
      if (got == 0) return "is empty";
      std::string start;
      for (std::size_t i = 0; i < got && i < 4; ++i) {
        // Room for a space, two digits and the closing zero. A file starting "Hello" is reported
        // as "starts 48 65 6C 6C".
        char hex[4];
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", first[i]);
        start += hex;
      }
      return "not a picture this program reads (starts " + start + ")";
    }
    case Result::kTooLarge:
      return std::string("too large a ") + format + " to decode within the " + Size(kDecodeBudget) + " allowed";
    case Result::kOutOfMemory:
      return std::string("out of memory decoding this ") + format;
    case Result::kCorrupt:
    // Decode asks for no reason on kOk; the case only completes the switch.
    case Result::kOk:
      break;
  }
  return std::string("damaged ") + format + " data";
}

}  // namespace

Result Decode(Source& file, Picture& out) {
  out.Clear();
  // Eight bytes hold the longest magic in kFormats, the PNG one. A longer one would never match,
  // because `got` could not reach its size.
  std::uint8_t first[8] = {};
  const std::size_t got = file.ReadAt(0, first, sizeof first);
  NoteRefusal({});
  Result result = Result::kUnknownFormat;
  const char* name = "";
  for (const Format& format : kFormats) {
    // The size is checked first, so a file shorter than a magic is not matched against the zeros
    // that fill `first`.
    if (got >= format.magic.size() && std::memcmp(first, format.magic.data(), format.magic.size()) == 0) {
      name = format.name;
      Budget budget;
      // The decoders' own containers may run out of memory; nothing else
      // throws, and nothing may leave the decode but a result.
      try {
        result = format.decode(file, budget, out);
      } catch (const std::bad_alloc&) {
        result = Result::kOutOfMemory;
      }
      // The first match decides: when its decoder refuses the file, no other is tried.
      break;
    }
  }
  if (result != Result::kOk) {
    // A decoder may have allocated and partly filled the picture before it failed.
    out.Clear();
    if (!HasRefusal()) NoteRefusal(GeneralReason(result, name, first, got));
  } else {
    // Drops a note that a decoder made on the way to a picture it could still give.
    NoteRefusal({});
  }
  return result;
}

Result Decode(std::span<const std::uint8_t> file, Picture& out) {
  MemorySource source(file);
  return Decode(source, out);
}

}  // namespace picture
