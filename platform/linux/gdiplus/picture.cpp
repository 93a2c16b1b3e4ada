// Picture storage, and the choice of decoder by the file's first bytes.
#include "picture.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace picture {

Picture::Picture(Picture&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::exchange(other.pixels_, nullptr)) {}

Picture& Picture::operator=(Picture&& other) noexcept {
  if (this != &other) {
    Clear();
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pixels_ = std::exchange(other.pixels_, nullptr);
  }
  return *this;
}

Picture::~Picture() { Clear(); }

void Picture::Clear() {
  std::free(pixels_);
  pixels_ = nullptr;
  width_ = 0;
  height_ = 0;
}

bool FitsStorage(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return false;
  if (width >= kLargestStorage || height >= kLargestStorage) return false;
  return 4 * width * height < kLargestStorage;
}

Result Picture::Allocate(std::uint32_t width, std::uint32_t height) {
  Clear();
  if (!FitsStorage(width, height)) return Result::kTooLarge;
  // calloc: large blocks come zeroed from the system, at no extra cost.
  auto* pixels = static_cast<std::uint8_t*>(std::calloc(std::size_t{width} * height, 4));
  if (pixels == nullptr) return Result::kOutOfMemory;
  pixels_ = pixels;
  width_ = width;
  height_ = height;
  return Result::kOk;
}

namespace {

bool StartsWith(std::span<const std::uint8_t> file, std::span<const std::uint8_t> magic) {
  return file.size() >= magic.size() && std::memcmp(file.data(), magic.data(), magic.size()) == 0;
}

struct Format {
  std::span<const std::uint8_t> magic;
  Result (*decode)(std::span<const std::uint8_t>, Picture&);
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
    {kPng, DecodePng},         {kJpeg, DecodeJpeg},       {kGif87, DecodeGif},    {kGif89, DecodeGif},
    {kBmp, DecodeBmp},         {kTiffLittle, DecodeTiff}, {kTiffBig, DecodeTiff}, {kBigTiffLittle, DecodeTiff},
    {kBigTiffBig, DecodeTiff}, {kIco, DecodeIco},
};

}  // namespace

Result Decode(std::span<const std::uint8_t> file, Picture& out) {
  out.Clear();
  Result result = Result::kUnknownFormat;
  for (const Format& format : kFormats) {
    if (StartsWith(file, format.magic)) {
      result = format.decode(file, out);
      break;
    }
  }
  if (result != Result::kOk) out.Clear();
  return result;
}

}  // namespace picture
