/*
 * Two ways to decode a file and a way to compare outcomes, with the file and directory helpers
 * that feed them. LoadThroughGdiplus goes through a bitmap handle and checks every call as it
 * goes, while DecodeWith hands bytes in memory straight to one decoder. Both return copies, so
 * nothing in a result depends on the bitmap or picture it came from.
 */
#include "decode_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Each byte becomes one UTF-16 unit with no UTF-8 decoding, so a path has to be plain ASCII to
// name the same file.
std::u16string Wide(const std::string& name) { return std::u16string(name.begin(), name.end()); }

}  // namespace

Loaded LoadThroughGdiplus(const std::filesystem::path& path) {
  Loaded loaded;
  const std::u16string name = Wide(path.string());
  Gdiplus::GpBitmap* bitmap = nullptr;
  loaded.status = Gdiplus::GdipCreateBitmapFromFile(name.c_str(), &bitmap);
  if (loaded.status != Gdiplus::Ok) {
    EXPECT_EQ(bitmap, nullptr) << "a failed decode must leave the handle null";
    // What the loader then meets: every call fails and presets stay.
    UINT width = 7;
    UINT height = 9;
    EXPECT_NE(Gdiplus::GdipImageRotateFlip(bitmap, Gdiplus::RotateNoneFlipY), Gdiplus::Ok);
    EXPECT_NE(Gdiplus::GdipGetImageWidth(bitmap, &width), Gdiplus::Ok);
    EXPECT_NE(Gdiplus::GdipGetImageHeight(bitmap, &height), Gdiplus::Ok);
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 9u);
    Gdiplus::BitmapData data;
    const Gdiplus::Rect whole(0, 0, 0, 0);
    EXPECT_NE(Gdiplus::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data),
              Gdiplus::Ok);
    return loaded;
  }
  EXPECT_NE(bitmap, nullptr);
  EXPECT_EQ(Gdiplus::GdipGetImageWidth(bitmap, &loaded.width), Gdiplus::Ok);
  EXPECT_EQ(Gdiplus::GdipGetImageHeight(bitmap, &loaded.height), Gdiplus::Ok);
  const Gdiplus::Rect whole(0, 0, static_cast<INT>(loaded.width), static_cast<INT>(loaded.height));
  Gdiplus::BitmapData data;
  const Gdiplus::Status lock =
      Gdiplus::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data);
  EXPECT_EQ(lock, Gdiplus::Ok);
  // A refused lock is a test failure already, and bgra then stays empty, because Scan0 points to
  // nothing that may be read.
  if (lock == Gdiplus::Ok) {
    EXPECT_EQ(data.Width, loaded.width);
    EXPECT_EQ(data.Height, loaded.height);
    EXPECT_EQ(data.PixelFormat, PixelFormat32bppARGB);
    const auto* scan0 = static_cast<const std::uint8_t*>(data.Scan0);
    for (UINT y = 0; y < loaded.height; ++y) {
      // The cast keeps the product signed: y is unsigned, and multiplying it directly by a
      // negative Stride would wrap. Going row by row also drops bytes past the pixels asked for.
      const std::uint8_t* row = scan0 + static_cast<std::ptrdiff_t>(y) * data.Stride;
      loaded.bgra.insert(loaded.bgra.end(), row, row + std::size_t{loaded.width} * 4);
    }
    EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::Ok);
  }
  EXPECT_EQ(Gdiplus::GdipDisposeImage(bitmap), Gdiplus::Ok);
  return loaded;
}

Decoded DecodeWith(const std::vector<std::uint8_t>& file, Decoder decode) {
  picture::MemorySource source(file);
  picture::Budget budget;
  picture::Picture out;
  Decoded decoded;
  decoded.result = decode(source, budget, out);
  // The result is kept even when there is no picture, with size 0 x 0 and no pixels, so two
  // failures can be compared too.
  if (decoded.result != picture::Result::kOk || out.empty()) return decoded;
  decoded.width = out.width();
  decoded.height = out.height();
  decoded.pixels.assign(out.pixels(), out.pixels() + out.bytes());
  return decoded;
}

void ExpectSameDecode(const Decoded& mine, const Decoded& theirs, const std::string& what) {
  EXPECT_EQ(mine.result, theirs.result) << what;
  EXPECT_EQ(mine.width, theirs.width) << what;
  EXPECT_EQ(mine.height, theirs.height) << what;
  if (mine.pixels != theirs.pixels) {
    // The four-iterator form stops at the end of the shorter vector. If 12 bytes match the start
    // of 16, the report says byte 12 of 16.
    const auto differs =
        std::mismatch(mine.pixels.begin(), mine.pixels.end(), theirs.pixels.begin(), theirs.pixels.end());
    ADD_FAILURE() << what << ": the pixels differ from byte " << (differs.first - mine.pixels.begin()) << " of "
                  << theirs.pixels.size();
  }
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream buffer iterators take raw bytes without skipping white space. A file that cannot be
  // opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScratchDir::ScratchDir() {
  // mkdtemp writes the chosen name over the six X characters, so it needs this modifiable string,
  // and path_ is taken from it only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "decode-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a scratch directory";
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a file system error instead of throwing it, which would
  // end the process from inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
