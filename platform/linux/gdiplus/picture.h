// The decoders of the Linux GDI+ layer: a file's bytes in, one picture of
// 32-bit pixels out.
//
// A picture is width x height pixels, rows top to bottom with no gap between
// them, each pixel the four bytes blue, green, red, alpha with straight (not
// premultiplied) alpha; opaque pictures carry alpha 255. That is the memory
// layout GDI+ hands out when a bitmap is locked as PixelFormat32bppARGB, so the
// layer locks a picture by pointing into it.
//
// The format is told by the first bytes of the file, never by its name. Each
// decoder writes straight into the picture's own storage, which is allocated
// once, at its final size, after the header has been read and checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace picture {

// Pixels a picture may hold: 4 * width * height must stay below 2^31 bytes.
inline constexpr std::uint64_t kLargestStorage = std::uint64_t{1} << 31;

enum class Result {
  kOk,
  kUnknownFormat,  // the first bytes match no decoder
  kCorrupt,        // a known format, but the bytes are broken or truncated
  kTooLarge,       // the header claims a picture of 2^31 bytes or more
  kOutOfMemory,    // the storage could not be allocated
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
  // before. Refuses, without allocating, an empty picture or one whose storage
  // would reach kLargestStorage.
  Result Allocate(std::uint32_t width, std::uint32_t height);
  void Clear();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool empty() const { return pixels_ == nullptr; }
  std::size_t stride() const { return std::size_t{width_} * 4; }
  std::uint8_t* pixels() { return pixels_; }
  const std::uint8_t* pixels() const { return pixels_; }
  std::uint8_t* row(std::uint32_t y) { return pixels_ + y * stride(); }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t* pixels_ = nullptr;
};

// True when 4 * width * height stays below kLargestStorage (and neither is 0).
bool FitsStorage(std::uint64_t width, std::uint64_t height);

// Decodes a whole file held in memory. On any result but kOk the picture is
// left empty.
Result Decode(std::span<const std::uint8_t> file, Picture& out);

// The decoders, each called only for the bytes its format starts with.
Result DecodePng(std::span<const std::uint8_t> file, Picture& out);
Result DecodeJpeg(std::span<const std::uint8_t> file, Picture& out);
Result DecodeBmp(std::span<const std::uint8_t> file, Picture& out);
Result DecodeGif(std::span<const std::uint8_t> file, Picture& out);
Result DecodeTiff(std::span<const std::uint8_t> file, Picture& out);
Result DecodeIco(std::span<const std::uint8_t> file, Picture& out);

}  // namespace picture
