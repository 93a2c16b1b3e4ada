// A picture whose decoder library is not installed: run with
// hide_libraries.so preloaded and HIDDEN_LIBRARIES naming libjpeg, giflib and
// libtiff (CMakeLists.txt). Each of those pictures is refused as a format
// without a codec, its reason naming the library; the formats that need none
// of them still decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "decode_support.h"
#include "encoders.h"
#include "platform/linux/failure_reason.h"

namespace {

struct Missing {
  const char* name;
  std::vector<std::uint8_t> (*make)();
  const char* expected;  // the reason's line, the folder left out
};

Pixels Small() { return Gradient(8, 6, false); }

const Missing kMissing[] = {
    {"Jpeg", [] { return EncodeJpeg(Small(), {}); },
     "picture.jpg: JPEG needs " GDIPLUS_JPEG_LIBRARY ", which is not installed (" GDIPLUS_JPEG_LIBRARY
     ": cannot open shared object file: No such file or directory)"},
    {"Gif",
     [] {
       return EncodeGif({8, 6, 0, 0, 8, 6, std::vector<std::uint8_t>(48, 1), {0, 0, 0, 255, 255, 255}});
     },
     "picture.gif: GIF needs " GDIPLUS_GIF_LIBRARY ", which is not installed (" GDIPLUS_GIF_LIBRARY
     ": cannot open shared object file: No such file or directory)"},
    {"Tiff", [] { return EncodeTiff(Small(), {}); },
     "picture.tif: TIFF needs " GDIPLUS_TIFF_LIBRARY ", which is not installed (" GDIPLUS_TIFF_LIBRARY
     ": cannot open shared object file: No such file or directory)"},
};

class MissingLibrary : public testing::TestWithParam<Missing> {};

TEST_P(MissingLibrary, RefusesThePictureNamingIt) {
  ASSERT_NE(std::getenv("HIDDEN_LIBRARIES"), nullptr) << "run through ctest, with hide_libraries.so preloaded";
  const Missing& missing = GetParam();
  const ScratchDir dir;
  const std::string file = std::string("picture.") + (missing.name == std::string("Jpeg")  ? "jpg"
                                                      : missing.name == std::string("Gif") ? "gif"
                                                                                           : "tif");
  WriteBytes(dir.path() / file, missing.make());
  // Twice: the library is tried once, and its absence remembered.
  for (int round = 0; round < 2; ++round) {
    layer::ClearFailureReason();
    EXPECT_EQ(LoadThroughGdiplus(dir.path() / file).status, Gdiplus::UnknownImageFormat);
    std::string line = layer::TakeFailureReason();
    const std::string folder = dir.path().string() + "/";
    if (line.compare(0, folder.size(), folder) == 0) line.erase(0, folder.size());
    EXPECT_EQ(line, missing.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Hidden, MissingLibrary, testing::ValuesIn(kMissing),
                         [](const testing::TestParamInfo<Missing>& param) { return std::string(param.param.name); });

// PNG, BMP and ICO need none of the three.
TEST(MissingLibrary, LeavesTheOtherFormatsDecoding) {
  ASSERT_NE(std::getenv("HIDDEN_LIBRARIES"), nullptr) << "run through ctest, with hide_libraries.so preloaded";
  const ScratchDir dir;
  const Pixels pixels = Gradient(8, 6, true);
  WriteBytes(dir.path() / "picture.png", EncodePng(pixels));
  WriteBytes(dir.path() / "picture.bmp", EncodeBmp(Gradient(8, 6, false), {}));
  WriteBytes(dir.path() / "picture.ico", EncodeIco({{8, 6, 32, EncodeIconBmp(pixels, 32, true)}}));
  for (const char* name : {"picture.png", "picture.bmp", "picture.ico"}) {
    const Loaded loaded = LoadThroughGdiplus(dir.path() / name);
    EXPECT_EQ(loaded.status, Gdiplus::Ok) << name;
    EXPECT_EQ(loaded.width, 8u) << name;
  }
  const Loaded png = LoadThroughGdiplus(dir.path() / "picture.png");
  EXPECT_EQ(png.bgra, pixels.bgra);
}

}  // namespace
