// What each GDI+ call delivers: start-up and shutdown, the heap, bitmaps that
// have no image, the flips, the lock, and headers too large to accept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "crafted.h"
#include "decode_support.h"
#include "encoders.h"

namespace {

// The build defines PNGSUITE_DIR. The parameter lambdas below read this path when a test runs, not
// when the tests are registered.
const std::filesystem::path kSuite = PNGSUITE_DIR;

std::u16string Wide(const std::filesystem::path& path) {
  const std::string name = path.string();
  return {name.begin(), name.end()};
}

// The caller owns the handle and must dispose of it, or leave it to the last shutdown. This uses
// EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a function
// that returns one.
Gdiplus::GpBitmap* Open(const std::filesystem::path& path) {
  Gdiplus::GpBitmap* bitmap = nullptr;
  EXPECT_EQ(Gdiplus::GdipCreateBitmapFromFile(Wide(path).c_str(), &bitmap), Gdiplus::Ok) << path;
  return bitmap;
}

// Start-ups nest: two are made, and an image opened under both has to outlive the first shutdown
// and not the second. The tokens are given back inner first.
TEST(Startup, FillsTheTokenAndShutdownReleasesWhatIsLeft) {
  const Gdiplus::GdiplusStartupInput input;
  ULONG_PTR outer = 0;
  ULONG_PTR inner = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&outer, &input, nullptr), Gdiplus::Ok);
  ASSERT_EQ(Gdiplus::GdiplusStartup(&inner, &input, nullptr), Gdiplus::Ok);
  EXPECT_NE(outer, 0u);
  EXPECT_NE(inner, 0u);

  // This image is deliberately never disposed of, so that the last shutdown has something to
  // release.
  Gdiplus::GpBitmap* kept = Open(kSuite / "png" / "basn6a08.png");
  UINT width = 0;
  Gdiplus::GdiplusShutdown(inner);  // GDI+ is still started once
  EXPECT_EQ(Gdiplus::GdipGetImageWidth(kept, &width), Gdiplus::Ok);
  EXPECT_EQ(width, 32u);

  // The last shutdown frees the image that was never disposed of (the leak
  // checker of the sanitizer build would see it otherwise); its handle is dead.
  Gdiplus::GdiplusShutdown(outer);
  // The earlier call left 32 here. A fresh value shows that the refused call writes nothing,
  // neither the old width nor a zero.
  width = 5;
  EXPECT_EQ(Gdiplus::GdipGetImageWidth(kept, &width), Gdiplus::InvalidParameter);
  EXPECT_EQ(width, 5u);
  // Disposing after the last shutdown must be refused as well, since the image is already freed
  // and a second free would corrupt the heap.
  EXPECT_EQ(Gdiplus::GdipDisposeImage(kept), Gdiplus::InvalidParameter);
}

TEST(Startup, RefusesMissingArguments) {
  const Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  EXPECT_EQ(Gdiplus::GdiplusStartup(nullptr, &input, nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(Gdiplus::GdiplusStartup(&token, nullptr, nullptr), Gdiplus::InvalidParameter);
  // A refused start-up must not hand out a token that a caller could later pass to the shutdown.
  EXPECT_EQ(token, 0u);
}

TEST(Heap, IsMallocAndFree) {
  void* memory = Gdiplus::GdipAlloc(64);
  ASSERT_NE(memory, nullptr);
  // Writing all 64 bytes lets a memory checker notice a block smaller than was asked for.
  std::memset(memory, 0xAB, 64);
  Gdiplus::GdipFree(memory);
  Gdiplus::GdipFree(nullptr);
  // Exhausted: null, as the wrapper's operator new relies on.
  EXPECT_EQ(Gdiplus::GdipAlloc(SIZE_MAX - 4096), nullptr);
}

// Files that give a bitmap without an image.
struct Unusable {
  const char* name;
  // Receives the test's scratch directory and returns the path to open, which need not exist or be
  // a regular file. Anything it creates there goes away with the directory.
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
};

class UnusableFile : public testing::TestWithParam<Unusable> {};

// Each kind of bad file goes through the flat functions and then through the wrapper class. The
// exact error is left open, since a missing file and a corrupt one may fail differently; only Ok
// is wrong.
TEST_P(UnusableFile, LeavesABitmapWithoutAnImage) {
  const ScratchDir dir;
  const std::filesystem::path path = GetParam().make(dir.path());
  // The flat calls (LoadThroughGdiplus checks each of them on a failure).
  EXPECT_NE(LoadThroughGdiplus(path).status, Gdiplus::Ok);

  // And the wrapper, used as the program's loader uses it.
  const std::u16string name = Wide(path);
  // The wrapper's operator new can return null, so the pointer is checked before any member is
  // called. Construction itself reports a bad file only through GetLastStatus.
  std::unique_ptr<Gdiplus::Bitmap> bitmap(new Gdiplus::Bitmap(name.c_str()));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_NE(bitmap->GetLastStatus(), Gdiplus::Ok);
  EXPECT_NE(bitmap->RotateFlip(Gdiplus::RotateNoneFlipY), Gdiplus::Ok);
  // The wrapper returns the size itself and not a status, so a failure has to show as zero.
  EXPECT_EQ(bitmap->GetWidth(), 0u);
  EXPECT_EQ(bitmap->GetHeight(), 0u);
  const Gdiplus::Rect whole(0, 0, 0, 0);
  Gdiplus::BitmapData data;
  EXPECT_NE(bitmap->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data), Gdiplus::Ok);
  // The status was read once already and more calls have failed since; it must still report a
  // failure.
  EXPECT_NE(bitmap->GetLastStatus(), Gdiplus::Ok);
}

// The name ends in .png whatever the bytes are, so the empty and text cases show that the
// extension alone does not make a picture. The missing case returns the same name without writing
// it.
std::filesystem::path WithBytes(const std::filesystem::path& dir, const std::vector<std::uint8_t>& bytes) {
  WriteBytes(dir / "opengl_logo.png", bytes);
  return dir / "opengl_logo.png";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableFile,
    testing::Values(Unusable{"Missing", [](const std::filesystem::path& dir) { return dir / "opengl_logo.png"; }},
                    Unusable{"Directory", [](const std::filesystem::path& dir) { return dir; }},
                    Unusable{"Empty", [](const std::filesystem::path& dir) { return WithBytes(dir, {}); }},
                    Unusable{"Text",
                             [](const std::filesystem::path& dir) {
                               return WithBytes(dir, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
                             }},
                    Unusable{"PngSignatureOnly",
                             [](const std::filesystem::path& dir) {
                               // The complete eight-byte signature with no chunk after it: enough
                               // to be taken for a PNG, but without the header that gives a size.
                               return WithBytes(dir, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
                             }},
                    Unusable{"CorruptPng",
                             [](const std::filesystem::path& dir) {
                               // Only one bit changes and the length stays the same, so the damage
                               // can be found only by checking the contents.
                               std::vector<std::uint8_t> bytes = ReadBytes(kSuite / "png" / "basn2c08.png");
                               bytes[bytes.size() / 2] ^= 0x40;  // inside the image data: its CRC no longer matches
                               return WithBytes(dir, bytes);
                             }},
                    Unusable{"Unreadable",
                             [](const std::filesystem::path& dir) {
                               // Root reads any file whatever its mode: a name no file system accepts.
                               return dir / std::string(300, 'x');
                             }},
                    Unusable{"Pipe",
                             [](const std::filesystem::path& dir) {
                               // Nobody ever writes to it: reading must not wait.
                               const std::filesystem::path fifo = dir / "fifo";
                               // Opening a FIFO for reading normally blocks until some process
                               // opens it for writing. A loader that did so would hang this test
                               // instead of failing it.
                               EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                               return fifo;
                             }}),
    [](const testing::TestParamInfo<Unusable>& test) { return std::string(test.param.name); });

// A 4 x 3 picture with every pixel different, as a file.
struct SmallPicture {
  // The order of the members matters: path is built from dir, and the constructor body writes
  // pixels to path once all three exist. The file lasts as long as this object.
  ScratchDir dir;
  Pixels pixels = Gradient(4, 3, true);
  std::filesystem::path path = dir.path() / "small.bmp";
  // A V5 header has room for an alpha mask beside the colour masks, so a 32-bit file can carry all
  // four bytes of a pixel that the tests compare.
  SmallPicture() { WriteBytes(path, EncodeBmp(pixels, {.bits = 32, .header = BmpOptions::kV5, .bitfields = true})); }
};

// Fills in width and height as the bitmap reports them now, which after a quarter turn is not the
// size of the file. The pixels are copied because Scan0 is valid only until the unlock.
std::vector<std::uint8_t> Locked(Gdiplus::GpBitmap* bitmap, UINT& width, UINT& height) {
  EXPECT_EQ(Gdiplus::GdipGetImageWidth(bitmap, &width), Gdiplus::Ok);
  EXPECT_EQ(Gdiplus::GdipGetImageHeight(bitmap, &height), Gdiplus::Ok);
  Gdiplus::BitmapData data;
  const Gdiplus::Rect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  EXPECT_EQ(Gdiplus::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data),
            Gdiplus::Ok);
  EXPECT_EQ(data.Stride, static_cast<INT>(4 * width));
  const auto* bytes = static_cast<const std::uint8_t*>(data.Scan0);
  // One block copy is enough only because the stride was just checked to be exactly four bytes a
  // pixel; 4 x 3 gives 48 bytes with no gaps.
  std::vector<std::uint8_t> copy(bytes, bytes + std::size_t{width} * height * 4);
  EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::Ok);
  return copy;
}

// The expected turn is written backwards, from a place in the result to the source pixel seen
// there, so a loop over the result checks every pixel once. The lambdas that fill `from` must
// capture nothing, since it is a plain function pointer.
struct Turn {
  Gdiplus::RotateFlipType type;
  bool swapsSides;
  // The source pixel shown at (x, y) of the result, for a w x h source.
  std::pair<std::uint32_t, std::uint32_t> (*from)(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
};

class RotateFlip : public testing::TestWithParam<Turn> {};

TEST_P(RotateFlip, MovesEveryPixelInPlace) {
  const Turn& turn = GetParam();
  const SmallPicture small;
  Gdiplus::GpBitmap* bitmap = Open(small.path);
  ASSERT_EQ(Gdiplus::GdipImageRotateFlip(bitmap, turn.type), Gdiplus::Ok);
  UINT width = 0;
  UINT height = 0;
  const std::vector<std::uint8_t> got = Locked(bitmap, width, height);
  // A quarter turn makes the 4 x 3 source 3 x 4. Unequal sides are what let this test notice a
  // size that was not swapped.
  EXPECT_EQ(width, turn.swapsSides ? 3u : 4u);
  EXPECT_EQ(height, turn.swapsSides ? 4u : 3u);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The size passed is always that of the source, even when the result is 3 x 4.
      const auto [sx, sy] = turn.from(x, y, 4, 3);
      const std::uint8_t* want = small.pixels.at(sx, sy);
      // Indexing uses the width of the result: in a 3-wide one, (2, 1) starts at byte (1 * 3 + 2)
      // * 4 = 20. All four bytes are compared, so alpha has to move with the colour.
      EXPECT_TRUE(std::equal(want, want + 4, got.data() + (std::size_t{y} * width + x) * 4))
          << "result (" << x << ", " << y << ") should show source (" << sx << ", " << sy << ")";
    }
  }
  EXPECT_EQ(Gdiplus::GdipDisposeImage(bitmap), Gdiplus::Ok);
}

using P = std::pair<std::uint32_t, std::uint32_t>;
// The GDI+ enumeration has sixteen names for eight values, for example Rotate180FlipX equals
// RotateNoneFlipY. The eight turns here cover each value once.
INSTANTIATE_TEST_SUITE_P(Types, RotateFlip,
                         testing::Values(Turn{Gdiplus::RotateNoneFlipNone, false,
                                              [](auto x, auto y, auto, auto) {
                                                return P{x, y};
                                              }},
                                         Turn{Gdiplus::Rotate90FlipNone, true,
                                              [](auto x, auto y, auto, auto h) {
                                                // Clockwise: the result's (0, 0) shows source (0,
                                                // 2), the bottom left corner.
                                                return P{y, h - 1 - x};
                                              }},
                                         Turn{Gdiplus::Rotate180FlipNone, false,
                                              [](auto x, auto y, auto w, auto h) {
                                                return P{w - 1 - x, h - 1 - y};
                                              }},
                                         Turn{Gdiplus::Rotate270FlipNone, true,
                                              [](auto x, auto y, auto w, auto) {
                                                // The result's (0, 0) shows source (3, 0), the top
                                                // right corner.
                                                return P{w - 1 - y, x};
                                              }},
                                         Turn{Gdiplus::RotateNoneFlipX, false,
                                              [](auto x, auto y, auto w, auto) {
                                                return P{w - 1 - x, y};
                                              }},
                                         Turn{Gdiplus::Rotate90FlipX, true,
                                              [](auto x, auto y, auto, auto) {
                                                // Turning comes first and flipping second. The flip
                                                // replaces x by h - 1 - x in the quarter turn's
                                                // mapping, so h - 1 - x becomes x and only the
                                                // exchange of x and y remains.
                                                return P{y, x};
                                              }},
                                         Turn{Gdiplus::RotateNoneFlipY, false,
                                              [](auto x, auto y, auto, auto h) {
                                                return P{x, h - 1 - y};
                                              }},
                                         Turn{Gdiplus::Rotate270FlipX, true,
                                              [](auto x, auto y, auto w, auto h) {
                                                // The three-quarter turn's mapping with x replaced
                                                // by h - 1 - x: the result's (0, 0) shows source (3,
                                                // 2), and its (2, 3) shows (0, 0).
                                                return P{w - 1 - y, h - 1 - x};
                                              }}),
                         [](const testing::TestParamInfo<Turn>& test) {
                           // Test names must be unique within the suite, so adding a second name
                           // for a value already listed would clash here.
                           return std::to_string(static_cast<int>(test.param.type));
                         });

TEST(FlipY, ThroughTheWrapperGivesTheBottomRowFirst) {
  const SmallPicture small;
  const std::u16string name = Wide(small.path);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(new Gdiplus::Bitmap(name.c_str()));
  ASSERT_EQ(bitmap->GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(bitmap->RotateFlip(Gdiplus::RotateNoneFlipY), Gdiplus::Ok);
  ASSERT_EQ(bitmap->GetWidth(), 4u);
  ASSERT_EQ(bitmap->GetHeight(), 3u);
  const Gdiplus::Rect whole(0, 0, 4, 3);
  Gdiplus::BitmapData data;
  ASSERT_EQ(bitmap->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data), Gdiplus::Ok);
  for (int row = 0; row < 3; ++row) {
    const auto* locked = static_cast<const std::uint8_t*>(data.Scan0) + row * data.Stride;
    // Sixteen bytes are one row of four pixels. Locked row 0 must equal source row 2, and row 1
    // stays where it was.
    EXPECT_TRUE(std::equal(locked, locked + 16, small.pixels.at(0, static_cast<std::uint32_t>(2 - row)))) << row;
  }
  EXPECT_EQ(bitmap->UnlockBits(&data), Gdiplus::Ok);
}

TEST(LockBits, DescribesTheRectangleAsked) {
  const SmallPicture small;
  Gdiplus::GpBitmap* bitmap = Open(small.path);
  // Covers x 1 to 3 in row 2, ending exactly at the right and bottom edges (1 + 3 = 4, 2 + 1 = 3),
  // so an edge check that is off by one would refuse it.
  const Gdiplus::Rect part(1, 2, 3, 1);
  Gdiplus::BitmapData data;
  ASSERT_EQ(Gdiplus::GdipBitmapLockBits(bitmap, &part, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data),
            Gdiplus::Ok);
  EXPECT_EQ(data.Width, 3u);
  EXPECT_EQ(data.Height, 1u);
  // Still the stride of the whole bitmap, 4 * 4, though the three pixels asked for take only 12
  // bytes. Callers must step by Stride and not by Width * 4.
  EXPECT_EQ(data.Stride, 16);
  EXPECT_EQ(data.PixelFormat, PixelFormat32bppARGB);
  const auto* first = static_cast<const std::uint8_t*>(data.Scan0);
  EXPECT_TRUE(std::equal(first, first + 12, small.pixels.at(1, 2)));
  EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::Ok);
  EXPECT_EQ(Gdiplus::GdipDisposeImage(bitmap), Gdiplus::Ok);
}

TEST(LockBits, RefusesWhatItCannotGive) {
  const SmallPicture small;
  Gdiplus::GpBitmap* bitmap = Open(small.path);
  Gdiplus::BitmapData data;
  // Each call writes to the same `data`, so after a successful lock it is what the unlock must be
  // given.
  auto lock = [&](INT x, INT y, INT w, INT h, Gdiplus::PixelFormat format = PixelFormat32bppARGB) {
    const Gdiplus::Rect rect(x, y, w, h);
    return Gdiplus::GdipBitmapLockBits(bitmap, &rect, Gdiplus::ImageLockModeRead, format, &data);
  };
  // One fault at a time on a 4 x 3 picture: a negative origin, a width of 5, rows 1 to 3 where the
  // last is 2, and an empty width.
  EXPECT_EQ(lock(-1, 0, 4, 3), Gdiplus::InvalidParameter);
  EXPECT_EQ(lock(0, 0, 5, 3), Gdiplus::InvalidParameter);
  EXPECT_EQ(lock(0, 1, 4, 3), Gdiplus::InvalidParameter);
  EXPECT_EQ(lock(0, 0, 0, 3), Gdiplus::InvalidParameter);
  EXPECT_EQ(lock(0, 0, 4, 3, 0x00021808), Gdiplus::InvalidParameter);  // 24-bit RGB: not served
  // None of the refused calls may leave the bitmap locked, so there is nothing to unlock yet.
  EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::WrongState);

  ASSERT_EQ(lock(0, 0, 4, 3), Gdiplus::Ok);
  // A separate structure, so that the refused second lock cannot disturb `data`, which the unlock
  // below still needs.
  Gdiplus::BitmapData second;
  const Gdiplus::Rect whole(0, 0, 4, 3);
  EXPECT_EQ(Gdiplus::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &second),
            Gdiplus::WrongState);
  // A flip moves pixels and may exchange the sides, which would pull the memory from under the
  // holder of Scan0.
  EXPECT_EQ(Gdiplus::GdipImageRotateFlip(bitmap, Gdiplus::RotateNoneFlipY), Gdiplus::WrongState);
  EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::Ok);
  // One lock allows one unlock; the second finds the bitmap unlocked again.
  EXPECT_EQ(Gdiplus::GdipBitmapUnlockBits(bitmap, &data), Gdiplus::WrongState);
  EXPECT_EQ(Gdiplus::GdipDisposeImage(bitmap), Gdiplus::Ok);
}

// ---------------------------------------------------------------- limits

struct Claim {
  const char* name;
  // Called inside the test, so the bytes are built only for the case that runs.
  std::function<std::vector<std::uint8_t>()> make;
  Gdiplus::Status expected;
};

// gtest finds this by the type's namespace and prints the name in its messages; without it, the
// parameter would appear as a dump of raw bytes.
void PrintTo(const Claim& claim, std::ostream* out) { *out << claim.name; }

class HugeHeader : public testing::TestWithParam<Claim> {};

// 4 x width x height reaching 2^31 bytes is refused as an overflow, before
// any storage exists, and so is a size whose decoding would take more work
// than so small a file is allowed; within both, a JPEG's missing pixels make
// it corrupt, and a PNG whose image data ends early is shown with the rows it
// lacks transparent black, as Windows shows one (conformance_test.cpp).
TEST_P(HugeHeader, IsRefusedOrShown) {
  const ScratchDir dir;
  // With no extension, the format can be told only from the contents.
  const std::filesystem::path path = dir.path() / "huge";
  WriteBytes(path, GetParam().make());
  // The loader's own checks run too: a refusal must leave a null handle, and an accepted picture
  // is locked and copied out in full.
  EXPECT_EQ(LoadThroughGdiplus(path).status, GetParam().expected);
}

// The sizes sit on both sides of the limit. 16384 x 32768 x 4 is exactly 2^31 and overflows, while
// 16383 x 32768 x 4 is 131072 bytes less and is stopped by the work allowed. For JPEG, 23171
// squared times 4 is 2147580964, just over 2^31, and 23170 squared times 4 is 2147395600, just
// under. 4096 x 4096 needs 64 MiB and passes both limits, so the missing image data decides the
// outcome.
INSTANTIATE_TEST_SUITE_P(
    Formats, HugeHeader,
    testing::Values(Claim{"Png", [] { return PngHeader(16384, 32768); }, Gdiplus::ValueOverflow},
                    Claim{"PngPastTheWork", [] { return PngHeader(16383, 32768); }, Gdiplus::ValueOverflow},
                    Claim{"PngWithinLimits", [] { return PngHeader(4096, 4096); }, Gdiplus::Ok},
                    Claim{"PngWide", [] { return PngHeader(1u << 29, 1); }, Gdiplus::ValueOverflow},
                    Claim{"Bmp", [] { return BmpHeader(16384, 32768, false); }, Gdiplus::ValueOverflow},
                    Claim{"Ico", [] { return IcoAround(BmpHeader(16384, 32768, true)); }, Gdiplus::ValueOverflow},
                    Claim{"IcoPng", [] { return IcoAround(PngHeader(32768, 16384)); }, Gdiplus::ValueOverflow},
                    Claim{"Gif", [] { return GifHeader(65535, 32768); }, Gdiplus::ValueOverflow},
                    Claim{"Tiff", [] { return TiffHeader(16384, 32768); }, Gdiplus::ValueOverflow},
                    Claim{"Jpeg", [] { return JpegClaiming(23171, 23171); }, Gdiplus::ValueOverflow},
                    Claim{"JpegPastTheWork", [] { return JpegClaiming(23170, 23170); }, Gdiplus::ValueOverflow},
                    Claim{"JpegWithinLimits", [] { return JpegClaiming(4096, 4096); }, Gdiplus::GenericError}),
    [](const testing::TestParamInfo<Claim>& test) { return std::string(test.param.name); });

}  // namespace
