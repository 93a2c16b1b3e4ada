// Memory: what a decode may hold, counted beside the picture; and running out
// of it inside a flat function, at every C++ allocation in turn.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "crafted.h"
#include "decode_support.h"
#include "encoders.h"
#include "picture.h"

#include "failing_allocations.h"
#include "platform/linux/failure_reason.h"

namespace {

const std::filesystem::path kSuite = PNGSUITE_DIR;

// ---------------------------------------------------------------- the budget

struct Budgeted {
  const char* name;
  Bytes (*make)();
  picture::Result (*decode)(picture::Source&, picture::Budget&, picture::Picture&);
  std::uint64_t tooLittle;  // beside the picture
  std::uint64_t enough;
};

void PrintTo(const Budgeted& row, std::ostream* out) { *out << row.name; }

class Budget : public testing::TestWithParam<Budgeted> {};

// The picture alone, or the picture and too little beside it, is refused;
// the libraries' own memory is counted with it.
TEST_P(Budget, CountsTheLibrariesBesideThePicture) {
  const Budgeted& row = GetParam();
  const Bytes bytes = row.make();
  picture::Picture whole;
  ASSERT_EQ(picture::Decode(bytes, whole), picture::Result::kOk);
  const std::uint64_t pictureBytes = whole.bytes();
  for (const std::uint64_t beside : {std::uint64_t{0}, row.tooLittle}) {
    picture::MemorySource source(bytes);
    picture::Budget budget(pictureBytes + beside);
    picture::Picture out;
    EXPECT_EQ(row.decode(source, budget, out), picture::Result::kTooLarge) << beside << " bytes beside the picture";
  }
  picture::MemorySource source(bytes);
  picture::Budget budget(pictureBytes + row.enough);
  picture::Picture out;
  EXPECT_EQ(row.decode(source, budget, out), picture::Result::kOk);
  EXPECT_EQ(out.width(), whole.width());
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, Budget,
    testing::Values(
        // libpng's row buffers and inflate state.
        Budgeted{"Png", [] { return ReadBytes(kSuite / "png" / "basn6a08.png"); }, picture::DecodePng, 4096,
                 256 * 1024},
        // A baseline file needs libjpeg's rows only...
        Budgeted{"JpegBaseline", [] { return FlatBaselineJpeg(256, 256, false); }, picture::DecodeJpeg, 16 * 1024,
                 256 * 1024},
        // ...a progressive one every coefficient besides (96 KiB here).
        Budgeted{"JpegProgressive", [] { return FlatProgressiveJpeg({.width = 256, .height = 256, .grey = false}); },
                 picture::DecodeJpeg, 64 * 1024, 512 * 1024},
        // libtiff's RGBA reader (for the orientation) takes a decoded
        // tile and the tile as stored.
        Budgeted{"TiffTiles", [] { return EncodeTiff(Gradient(64, 64, false), {.tiled = true, .bottomUp = true}); },
                 picture::DecodeTiff, 512, 256 * 1024}),
    [](const testing::TestParamInfo<Budgeted>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- running out

struct Sample {
  const char* name;
  Bytes (*make)();
  const char* format;  // as the refusal names it
};

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

class RunningOut : public testing::TestWithParam<Sample> {};

// Each C++ allocation a decode makes, made to fail in turn: the flat function
// answers OutOfMemory and leaves the handle null, with the reason (out of
// memory in the decode, or in the layer's own part), or decodes anyway; no
// exception leaves it, and nothing is left allocated (the sanitizer build's
// leak checker sees to that).
TEST_P(RunningOut, NothingIsThrownOrLeftBehind) {
  const ScratchDir dir;
  const std::filesystem::path path = dir.path() / "opengl_logo.png";
  WriteBytes(path, GetParam().make());
  const std::string name = path.string();
  const std::u16string wide(name.begin(), name.end());

  auto create = [&](int fail, Gdiplus::GpBitmap*& bitmap) {
    bitmap = nullptr;
    layer::ClearFailureReason();
    failing_allocations::Start(fail);
    Gdiplus::Status status = Gdiplus::GenericError;
    bool threw = false;
    try {
      status = Gdiplus::GdipCreateBitmapFromFile(wide.c_str(), &bitmap);
    } catch (...) {
      threw = true;
    }
    failing_allocations::Stop();
    EXPECT_FALSE(threw) << "allocation " << fail << " failed: an exception left the flat function";
    return status;
  };

  Gdiplus::GpBitmap* bitmap = nullptr;
  ASSERT_EQ(create(-1, bitmap), Gdiplus::Ok);
  Gdiplus::GdipDisposeImage(bitmap);
  const int total = failing_allocations::counted;
  ASSERT_GT(total, 0);
  for (int fail = 0; fail < total; ++fail) {
    const Gdiplus::Status status = create(fail, bitmap);
    if (status == Gdiplus::Ok) {
      Gdiplus::GdipDisposeImage(bitmap);
    } else {
      EXPECT_EQ(status, Gdiplus::OutOfMemory) << "allocation " << fail;
      EXPECT_EQ(bitmap, nullptr) << "allocation " << fail;
      const std::string reason = layer::TakeFailureReason();
      const std::string inTheLayer = name + ": out of memory";
      const std::string inTheDecode = inTheLayer + " decoding this " + GetParam().format;
      const bool unnamed = reason == "out of memory reading the picture's file name";
      EXPECT_TRUE(reason == inTheLayer || reason == inTheDecode || unnamed) << "allocation " << fail << ": " << reason;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RunningOut,
    testing::Values(Sample{"Png", [] { return ReadBytes(kSuite / "png" / "basi3p02.png"); }, "PNG"},
                    Sample{"Jpeg", [] { return EncodeJpeg(Gradient(40, 24, false), {.progressive = true}); }, "JPEG"},
                    Sample{"Gif",
                           [] {
                             GifFrame frame{.screenWidth = 12, .screenHeight = 10, .width = 9, .height = 7};
                             frame.indices.assign(9 * 7, 1);
                             frame.palette = {1, 2, 3, 4, 5, 6};
                             frame.interlaced = true;
                             return EncodeGif(frame);
                           },
                           "GIF"},
                    Sample{"Tiff", [] { return EncodeTiff(Gradient(20, 18, true), {.compression = 5}); }, "TIFF"},
                    Sample{"Bmp", [] { return EncodeBmp(Gradient(13, 7, false), {.bits = 24}); }, "BMP"},
                    Sample{"Ico",
                           [] {
                             return EncodeIco({{40, 24, 32, EncodeIconBmp(Gradient(40, 24, true), 32, true)}});
                           },
                           "ICO"}),
    [](const testing::TestParamInfo<Sample>& test) { return std::string(test.param.name); });

}  // namespace
