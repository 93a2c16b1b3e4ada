// The decoders of the Linux GDI+ layer: a file's bytes in, one picture of
// 32-bit pixels out (straight-alpha B, G, R, A, rows top to bottom, as GDI+
// locks a bitmap as PixelFormat32bppARGB), chosen by the file's first bytes
// and held to a memory and a work budget (docs/decoders.md). Left out:
// writing files, every frame or page but the first, colour management.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace picture {

// Pixels a picture may hold: 4 * width * height must stay below 2^31 bytes.
inline constexpr std::uint64_t kLargestStorage = std::uint64_t{1} << 31;

// Everything one decode may hold at once.
inline constexpr std::uint64_t kDecodeBudget = std::uint64_t{1} << 31;

// Work a decoder may spend on any file, and on each byte of it besides: a
// unit takes about 1.7 ns here, so a file under 1 MiB gets about 1.1 s.
inline constexpr std::uint64_t kWorkBase = std::uint64_t{1} << 29;
inline constexpr std::uint64_t kWorkPerFileByte = 128;

inline std::uint64_t WorkAllowance(std::uint64_t fileBytes) {
  constexpr std::uint64_t kMost = (UINT64_MAX - kWorkBase) / kWorkPerFileByte;
  return kWorkBase + kWorkPerFileByte * (fileBytes < kMost ? fileBytes : kMost);
}

enum class Result {
  kOk,
  kUnknownFormat,  // the first bytes match no decoder
  kCorrupt,        // a known format, but the bytes are broken or truncated
  kTooLarge,       // beyond the storage limit or one of the budgets
  kOutOfMemory,    // the storage could not be allocated
};

// What is left of one decode's memory.
class Budget {
 public:
  explicit Budget(std::uint64_t bytes = kDecodeBudget) : left_(bytes) {}
  // Takes `bytes` from what is left; takes nothing and answers false when
  // they do not fit.
  bool Take(std::uint64_t bytes) {
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void Give(std::uint64_t bytes) { left_ += bytes; }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
};

class Picture {
 public:
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  ~Picture();

  // Makes zero-filled storage for width x height pixels, replacing any held
  // before, and takes its size from the budget. Refuses, without allocating,
  // an empty picture, one whose storage would reach kLargestStorage, and one
  // the budget cannot take. `spare` bytes more lie beyond the last row, for a
  // decoder that stages its data in the storage itself (counted in the
  // budget; bytes() does not include them).
  Result Allocate(std::uint32_t width, std::uint32_t height, Budget& budget, std::size_t spare = 0);
  // The same outside a decode: only the storage limit applies.
  Result Allocate(std::uint32_t width, std::uint32_t height);
  void Clear();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool empty() const { return pixels_ == nullptr; }
  std::size_t stride() const { return std::size_t{width_} * 4; }
  std::size_t bytes() const { return stride() * height_; }
  std::uint8_t* pixels() { return pixels_; }
  const std::uint8_t* pixels() const { return pixels_; }
  std::uint8_t* row(std::uint32_t y) { return pixels_ + y * stride(); }
  // Storage and spare bytes together.
  std::size_t capacity() const { return bytes() + spare_; }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t* pixels_ = nullptr;
  std::size_t spare_ = 0;
};

// Makes the pages of a fresh block of at least kPrefaultAtLeast bytes
// resident in one call, rather than one page fault at a time as it is first
// written; smaller blocks are left as they are.
inline constexpr std::size_t kPrefaultAtLeast = std::size_t{1} << 20;
void Prefault(void* storage, std::size_t size);

// True when 4 * width * height stays below kLargestStorage (and neither is 0).
bool FitsStorage(std::uint64_t width, std::uint64_t height);

// A file's bytes, read where a decoder wants them. Files are read, never
// mapped: one that shrinks while it is read only ends early.
class Source {
 public:
  virtual std::uint64_t size() const = 0;
  // Up to `count` bytes from `offset` into `out`; fewer only past the end of
  // the file or on an error.
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;

  // Exactly `count` bytes from `offset`, or false.
  bool ReadAll(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    return ReadAt(offset, out, count) == count;
  }

 protected:
  ~Source() = default;
};

// A file held in memory.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Part of another source: `size` bytes from `start` (an image inside an icon).
class PartSource final : public Source {
 public:
  PartSource(Source& whole, std::uint64_t start, std::uint64_t size) : whole_(whole), start_(start), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

 private:
  Source& whole_;
  std::uint64_t start_;
  std::uint64_t size_;
};

// A source read front to back through a buffer of its own.
class Reader {
 public:
  explicit Reader(Source& source, std::uint64_t start = 0) : source_(source), position_(start) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Up to `count` bytes into `out`; fewer only at the end of the file or on
  // an error.
  std::size_t Read(std::uint8_t* out, std::size_t count);
  // Moves on `count` bytes without reading them; false past the end.
  bool Skip(std::uint64_t count);
  // The bytes buffered next, at least `count` of them (up to the buffer's
  // size) unless the file ends first, without moving on.
  std::span<const std::uint8_t> Peek(std::size_t count);
  std::uint64_t position() const { return position_ - (end_ - start_); }
  std::uint64_t size() const { return source_.size(); }

 private:
  bool Fill();

  Source& source_;
  std::uint64_t position_;  // of the byte after the buffered ones
  std::uint8_t buffer_[64 * 1024];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Decodes a whole file. On any result but kOk the picture is left empty.
Result Decode(Source& file, Picture& out);
Result Decode(std::span<const std::uint8_t> file, Picture& out);

// The decoders, each called only for the bytes its format starts with.
Result DecodePng(Source& file, Budget& budget, Picture& out);
Result DecodeJpeg(Source& file, Budget& budget, Picture& out);
Result DecodeBmp(Source& file, Budget& budget, Picture& out);
Result DecodeGif(Source& file, Budget& budget, Picture& out);
Result DecodeTiff(Source& file, Budget& budget, Picture& out);
Result DecodeIco(Source& file, Budget& budget, Picture& out);
// PNG through libpng alone, never by the plain path: what DecodePng must
// give for every file it takes the plain path for.
Result DecodePngWithLibpng(Source& file, Budget& budget, Picture& out);
// JPEG on the calling thread alone, never in bands: what DecodeJpeg must give
// for every file it decodes in bands.
Result DecodeJpegOnOneThread(Source& file, Budget& budget, Picture& out);

}  // namespace picture
