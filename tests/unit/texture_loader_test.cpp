// The picture file becomes the texture: the GDI+ and GL calls in order, the
// bytes handed to GLU whatever the lock's row layout, and every failure path.
#include "tests/unit/test_support.h"

#include <cstdint>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

const Lines kSuccessCalls300x200 = {
    "GdipAlloc()",
    "GdipCreateBitmapFromFile(\"opengl_logo.png\")",
    "GdipImageRotateFlip(6)",
    "GdipGetImageWidth()",
    "GdipGetImageHeight()",
    "GdipBitmapLockBits(0, 0, 300, 200, 1, 0x26200a)",
    "GdipBitmapUnlockBits(the lock)",
    "glGenTextures(1, &texture)",
    "glBindTexture(0xde1, 7)",
    "glTexParameteri(0xde1, 0x2800, 0x2601)",
    "glTexParameteri(0xde1, 0x2801, 0x2703)",
    "glTexParameteri(0xde1, 0x2802, 0x2901)",
    "glTexParameteri(0xde1, 0x2803, 0x2901)",
    "gluBuild2DMipmaps(0xde1, 4, 300, 200, 0x80e1, 0x1401)",
    "GdipDisposeImage(image)",
    "GdipFree()",
};

std::array<BYTE, 4> Opaque(BYTE blue, BYTE green, BYTE red) { return {blue, green, red, 255}; }

// Every pixel different, with partly transparent ones whose colour is not
// premultiplied.
std::array<BYTE, 4> Pattern(int x, int y) {
  return {static_cast<BYTE>(x * 7 + y), static_cast<BYTE>(y * 13), static_cast<BYTE>(x ^ y),
          static_cast<BYTE>((x + y) % 3 == 0 ? 0x40 : 0xFF)};
}

// The picture's rows bottom first, as OpenGL must receive them.
Bytes BottomRowFirst(const fake::Picture& picture) {
  Bytes rows;
  const auto rowBytes = static_cast<std::ptrdiff_t>(picture.width) * 4;
  for (int row = picture.height - 1; row >= 0; --row) {
    const auto start = picture.pixels.begin() + row * rowBytes;
    rows.insert(rows.end(), start, start + rowBytes);
  }
  return rows;
}

class LoadTextureTest : public FakeTest {
 protected:
  static void ExpectNothingLoaded() {
    EXPECT_TRUE(fake::Calls({"glGenTextures", "glBindTexture", "glTexParameteri", "gluBuild2DMipmaps"}).empty());
    EXPECT_EQ(appState.texture, 0u);
    EXPECT_EQ(appState.imageWidth, 0);
    EXPECT_EQ(appState.imageHeight, 0);
  }
};

TEST_F(LoadTextureTest, BuildsTheMipmappedTextureAndRecordsThePictureSize) {
  fake::state.script.picture = fake::MakePicture(300, 200, Pattern);
  EXPECT_TRUE(LoadTexture());
  EXPECT_EQ(fake::state.log, kSuccessCalls300x200);
  EXPECT_EQ(appState.texture, fake::kTextureName);
  EXPECT_EQ(appState.imageWidth, 300);
  EXPECT_EQ(appState.imageHeight, 200);
  EXPECT_EQ(fake::state.uploaded.size(), 240000u);
}

TEST_F(LoadTextureTest, LoadsASinglePixel) {
  fake::state.script.picture = fake::MakePicture(1, 1, [](int, int) { return std::array<BYTE, 4>{9, 8, 7, 6}; });
  EXPECT_TRUE(LoadTexture());
  EXPECT_EQ(fake::state.uploaded, (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(appState.imageWidth, 1);
  EXPECT_EQ(appState.imageHeight, 1);
}

TEST_F(LoadTextureTest, HandsTheBottomRowFirstRedTopBlueBottom) {
  fake::state.script.picture = fake::MakePicture(2, 3, [](int, int y) {
    return y == 0 ? Opaque(0, 0, 255) : y == 2 ? Opaque(255, 0, 0) : Opaque(0, 255, 0);
  });
  ASSERT_TRUE(LoadTexture());
  EXPECT_EQ(fake::state.uploaded, (Bytes{255, 0,   0,   255, 255, 0,   0,   255,     // blue, the picture's bottom row
                                         0,   255, 0,   255, 0,   255, 0,   255,     //
                                         0,   0,   255, 255, 0,   0,   255, 255}));  // red, its top row
}

class StrideTest : public LoadTextureTest, public ::testing::WithParamInterface<fake::Stride> {};

TEST_P(StrideTest, GivesTheSameTightRowsWhateverTheLockedLayout) {
  fake::state.script.stride = GetParam();
  fake::state.script.picture = fake::MakePicture(5, 4, Pattern);
  ASSERT_TRUE(LoadTexture());
  EXPECT_EQ(fake::state.uploaded, BottomRowFirst(*fake::state.script.picture));
}

INSTANTIATE_TEST_SUITE_P(Layouts, StrideTest,
                         ::testing::Values(fake::Stride::Packed, fake::Stride::Padded, fake::Stride::BottomUp));

struct Failure {
  const char* name;
  void (*script)();
  Lines calls;
};

class LoadFailureTest : public LoadTextureTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(LoadFailureTest, ReturnsFalseWithoutTouchingOpenGL) {
  GetParam().script();
  EXPECT_FALSE(LoadTexture());
  EXPECT_EQ(fake::state.log, GetParam().calls);
  ExpectNothingLoaded();
}

const Failure kFailures[] = {
    {"ObjectCannotBeAllocated", [] { fake::state.script.gdipAllocFails = true; }, {"GdipAlloc()"}},
    // A missing or undecodable file: a bitmap without an image.
    {"NoImage",
     [] {},
     {"GdipAlloc()", "GdipCreateBitmapFromFile(\"opengl_logo.png\")", "GdipImageRotateFlip(6)", "GdipGetImageWidth()",
      "GdipGetImageHeight()", "GdipBitmapLockBits(0, 0, 0, 0, 1, 0x26200a)", "GdipDisposeImage(null)", "GdipFree()"}},
    {"LockFails",
     [] {
       fake::state.script.picture = fake::MakePicture(3, 2, Pattern);
       fake::state.script.lockFails = true;
     },
     {"GdipAlloc()", "GdipCreateBitmapFromFile(\"opengl_logo.png\")", "GdipImageRotateFlip(6)", "GdipGetImageWidth()",
      "GdipGetImageHeight()", "GdipBitmapLockBits(0, 0, 3, 2, 1, 0x26200a)", "GdipDisposeImage(image)", "GdipFree()"}},
};

INSTANTIATE_TEST_SUITE_P(Failures, LoadFailureTest, ::testing::ValuesIn(kFailures), ByName());

struct Claimed {
  unsigned width, height;
};

class OversizedTest : public LoadTextureTest, public ::testing::WithParamInterface<Claimed> {};

// A picture whose 32-bit buffer would reach 2^31 bytes cannot be sized in the
// loader's arithmetic: it is refused before anything is allocated or locked.
TEST_P(OversizedTest, IsRefusedBeforeAllocating) {
  fake::state.script.picture =
      fake::Picture{static_cast<int>(GetParam().width), static_cast<int>(GetParam().height), {}};
  fake::state.script.failAllocationsFrom = 1 << 20;
  bool loaded = true;
  EXPECT_NO_THROW(loaded = LoadTexture());
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(fake::Calls({"GdipBitmapLockBits"}).empty());
  EXPECT_EQ(fake::Calls({"GdipDisposeImage", "GdipFree"}), (Lines{"GdipDisposeImage(image)", "GdipFree()"}));
  ExpectNothingLoaded();
}

INSTANTIATE_TEST_SUITE_P(Sizes, OversizedTest,
                         ::testing::Values(Claimed{32768, 16384}, Claimed{16384, 32768}, Claimed{65535, 65535},
                                           Claimed{60000, 60000}, Claimed{1, 536870912},
                                           // reported unsigned, read signed: negative
                                           Claimed{0x80000000u, 1}, Claimed{1, 0xFFFFFFFFu}));

// Pictures on both sides of the 2^31-byte refusal, where a row's bit count
// (32 x width) no longer fits 32 bits: widths about 2^26, 2^27, 2^28 and 2^29
// with 1 to 7 rows, and the largest square accepted and the first refused.
// Each claims its size without pixels (no such picture fits a test's memory),
// so an accepted one is followed up to its pixel buffer: that allocation must
// ask for the whole height x pitch bytes that the copy writes and GLU reads.
struct Boundary {
  std::uint32_t width, height;
  std::string name;
};

void PrintTo(const Boundary& boundary, std::ostream* out) { *out << boundary.width << " x " << boundary.height; }

std::vector<Boundary> Boundaries() {
  std::vector<Boundary> rows;
  for (const int power : {26, 27, 28, 29}) {
    for (const int step : {-1, 0, 1}) {
      const std::uint32_t width = (1u << power) + static_cast<std::uint32_t>(step);
      const std::string side = step < 0 ? "Less1" : step > 0 ? "Plus1" : "";
      for (std::uint32_t height = 1; height <= 7; ++height) {
        rows.push_back({width, height, "Width2Pow" + std::to_string(power) + side + "Height" + std::to_string(height)});
      }
    }
  }
  rows.push_back({23170, 23170, "LargestSquare"});
  rows.push_back({23171, 23171, "SmallestRefusedSquare"});
  return rows;
}

// 4 x width x height, the buffer the picture needs, when it stays below 2^31.
std::uint64_t NeededBytes(const Boundary& boundary) { return std::uint64_t{4} * boundary.width * boundary.height; }
bool Accepted(const Boundary& boundary) { return NeededBytes(boundary) < (std::uint64_t{1} << 31); }

class BoundaryTest : public LoadTextureTest, public ::testing::WithParamInterface<Boundary> {};

TEST_P(BoundaryTest, AllocatesTheWholeBufferOrRefusesBeforeAllocating) {
  const Boundary& boundary = GetParam();
  fake::state.script.picture = fake::Picture{static_cast<int>(boundary.width), static_cast<int>(boundary.height), {}};
  if (Accepted(boundary)) {
    // Nothing smaller than the whole buffer gets past this.
    fake::state.script.failAllocationsFrom = static_cast<std::size_t>(NeededBytes(boundary));
    EXPECT_THROW(LoadTexture(), std::bad_alloc);
  } else {
    fake::state.script.failAllocationsFrom = 1 << 20;
    bool loaded = true;
    EXPECT_NO_THROW(loaded = LoadTexture());
    EXPECT_FALSE(loaded);
  }
  EXPECT_TRUE(fake::Calls({"GdipBitmapLockBits"}).empty());
  EXPECT_EQ(fake::Calls({"GdipDisposeImage", "GdipFree"}), (Lines{"GdipDisposeImage(image)", "GdipFree()"}));
  ExpectNothingLoaded();
}

INSTANTIATE_TEST_SUITE_P(Overflow, BoundaryTest, ::testing::ValuesIn(Boundaries()), ByName());

struct OutOfMemory {
  const char* name;
  void (*script)();
};

class OutOfMemoryTest : public LoadTextureTest, public ::testing::WithParamInterface<OutOfMemory> {};

TEST_P(OutOfMemoryTest, ReleasesTheBitmapAndLetsTheErrorThrough) {
  fake::state.script.picture = fake::MakePicture(300, 200, Pattern);
  GetParam().script();
  EXPECT_THROW(LoadTexture(), std::bad_alloc);
  EXPECT_EQ(fake::Calls({"GdipDisposeImage", "GdipFree"}), (Lines{"GdipDisposeImage(image)", "GdipFree()"}));
  ExpectNothingLoaded();
}

INSTANTIATE_TEST_SUITE_P(
    Allocations, OutOfMemoryTest,
    ::testing::Values(OutOfMemory{"SharedPointerBlock", [] { fake::state.script.failAllocationAfterBitmap = true; }},
                      OutOfMemory{"PixelBuffer", [] { fake::state.script.failAllocationsFrom = 240000; }}),
    ByName());

}  // namespace
