// The decoders' limits, through the flat functions on files the tests make:
// what a file claims against the memory and work it may cost, the TIFF
// codecs that are read and those that are not, JPEG inside TIFF, and a file
// that is shorter than it was when it was opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "crafted.h"
#include "decode_support.h"
#include "encoders.h"
#include "platform/linux/failure_reason.h"

// Every fstat of this program goes through here; a test may have the next
// one report the file `fstatExtra` bytes longer than it is, as if another
// process had cut it short right after.
namespace {
off_t fstatExtra = 0;
}  // namespace

extern "C" int fstat(int fd, struct stat* info) {
  const long result = syscall(SYS_fstat, fd, info);
  if (result == 0 && fstatExtra != 0 && S_ISREG(info->st_mode)) {
    info->st_size += fstatExtra;
    fstatExtra = 0;
  }
  return static_cast<int>(result);
}

namespace {

Gdiplus::Status StatusOf(const Bytes& bytes) {
  const ScratchDir dir;
  WriteBytes(dir.path() / "opengl_logo.png", bytes);
  return LoadThroughGdiplus(dir.path() / "opengl_logo.png").status;
}

struct Case {
  const char* name;
  std::function<Bytes()> make;
  Gdiplus::Status expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Claims : public testing::TestWithParam<Case> {};

// ValueOverflow: refused for what the file claims, before its picture
// exists. Ok: within the limits, and decoded.
TEST_P(Claims, AreRefusedOrDecoded) { EXPECT_EQ(StatusOf(GetParam().make()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Limits, Claims,
    testing::Values(
        // 20 million rows of one pixel: a call and a row pointer each, far
        // more work than 40 KB may ask for.
        Case{"PngTall", [] { return FlatPng(1, 20000000, 1, 0, false); }, Gdiplus::ValueOverflow},
        Case{"PngTallAndEmpty", [] { return PngClaiming(1, 536870911); }, Gdiplus::GenericError},
        // 576 MB of pixels from 20 KB of deflated zeros.
        Case{"PngFlat12000", [] { return FlatPng(12000, 12000, 1, 0, false); }, Gdiplus::ValueOverflow},
        Case{"PngFlat2048", [] { return FlatPng(2048, 2048, 1, 0, true); }, Gdiplus::Ok},
        // Compressed data that goes on after the picture's last row: 16 MiB
        // more to inflate, for nothing.
        Case{"PngDataBeyondThePicture", [] { return PngWithDataBeyond(16 << 20); }, Gdiplus::GenericError},
        Case{"PngDataEndingWithThePicture", [] { return PngWithDataBeyond(0); }, Gdiplus::Ok},
        // 448 scans of 65,536 blocks each, claimed by 2 KB of arithmetic
        // coding made for 256 x 256 pixels (arithmetic decoding goes on with
        // zeros, silently, where the data ends early).
        Case{"JpegArithmeticScansClaimed",
             [] {
               return ClaimingJpegSize(
                   FlatProgressiveJpeg({.width = 256, .height = 256, .arithmetic = true, .lowBits = 6}), 2048, 2048);
             },
             Gdiplus::ValueOverflow},
        Case{"JpegArithmeticScans512",
             [] { return FlatProgressiveJpeg({.width = 512, .height = 512, .arithmetic = true, .lowBits = 6}); },
             Gdiplus::Ok},
        // 70 million pixels from 26 KB of LZW.
        Case{"GifFlat8400", [] { return FlatGif(8400, 8400); }, Gdiplus::ValueOverflow},
        Case{"GifFlat1024", [] { return FlatGif(1024, 1024); }, Gdiplus::Ok},
        Case{"TiffDeflate8192", [] { return FlatTiff(8192, 8192, COMPRESSION_ADOBE_DEFLATE, 1, 8); },
             Gdiplus::ValueOverflow},
        Case{"TiffDeflate1024", [] { return FlatTiff(1024, 1024, COMPRESSION_ADOBE_DEFLATE, 1, 8); }, Gdiplus::Ok},
        // Tiles no larger than the image rounded up to 16 pixels a side: a
        // 1 x 1 image may not ask for a 2 GiB tile.
        Case{"TiffHugeTile", [] { return TiledTiff(1, 1, 65536, 32767); }, Gdiplus::ValueOverflow},
        Case{"TiffTileTooWide", [] { return TiledTiff(17, 17, 48, 32); }, Gdiplus::ValueOverflow},
        Case{"TiffTileRoundedUp", [] { return TiledTiff(17, 17, 32, 32); }, Gdiplus::Ok},
        Case{"TiffTileOfOne", [] { return TiledTiff(1, 1, 16, 16); }, Gdiplus::Ok}),
    [](const testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- TIFF codecs

struct Codec {
  const char* name;
  std::uint16_t compression;
  std::uint16_t samples;
  std::uint16_t bits;
};

void PrintTo(const Codec& codec, std::ostream* out) { *out << codec.name; }

class ReadCodec : public testing::TestWithParam<Codec> {};

// What a Windows TIFF reader decodes is decoded.
TEST_P(ReadCodec, IsDecoded) {
  const Codec& codec = GetParam();
  const ScratchDir dir;
  WriteBytes(dir.path() / "picture.tif", FlatTiff(40, 24, codec.compression, codec.samples, codec.bits));
  const Loaded loaded = LoadThroughGdiplus(dir.path() / "picture.tif");
  ASSERT_EQ(loaded.status, Gdiplus::Ok);
  ASSERT_EQ(loaded.width, 40u);
  ASSERT_EQ(loaded.height, 24u);
  // Zero samples: white for one bit a sample (white is zero), black for RGB.
  const std::uint8_t colour = codec.samples == 1 ? 255 : 0;
  for (std::size_t i = 0; i < loaded.bgra.size(); i += 4) {
    ASSERT_EQ(loaded.bgra[i], colour) << "pixel " << i / 4;
    ASSERT_EQ(loaded.bgra[i + 3], 255) << "pixel " << i / 4;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ReadCodec,
    testing::Values(Codec{"None", COMPRESSION_NONE, 3, 8}, Codec{"CcittGroup3", COMPRESSION_CCITTFAX3, 1, 1},
                    Codec{"CcittGroup4", COMPRESSION_CCITTFAX4, 1, 1}, Codec{"Lzw", COMPRESSION_LZW, 3, 8},
                    Codec{"PackBits", COMPRESSION_PACKBITS, 3, 8}, Codec{"Deflate", COMPRESSION_ADOBE_DEFLATE, 3, 8},
                    Codec{"DeflateLegacyTag", COMPRESSION_DEFLATE, 3, 8}, Codec{"Jpeg", COMPRESSION_JPEG, 3, 8}),
    [](const testing::TestParamInfo<Codec>& test) { return std::string(test.param.name); });

class OtherCodec : public testing::TestWithParam<Codec> {};

// Everything else libtiff was built with is refused, though it would decode.
TEST_P(OtherCodec, IsRefused) {
  const Codec& codec = GetParam();
  if (!TIFFIsCODECConfigured(codec.compression)) GTEST_SKIP() << "libtiff cannot write " << codec.name << " here";
  EXPECT_NE(StatusOf(FlatTiff(40, 24, codec.compression, codec.samples, codec.bits)), Gdiplus::Ok);
}

INSTANTIATE_TEST_SUITE_P(Others, OtherCodec,
                         testing::Values(Codec{"CcittModifiedHuffman", COMPRESSION_CCITTRLE, 1, 1},
                                         Codec{"Jbig", COMPRESSION_JBIG, 1, 1}, Codec{"Lzma", COMPRESSION_LZMA, 3, 8},
                                         Codec{"Zstd", COMPRESSION_ZSTD, 3, 8}, Codec{"Webp", COMPRESSION_WEBP, 3, 8},
                                         Codec{"Lerc", COMPRESSION_LERC, 3, 8}),
                         [](const testing::TestParamInfo<Codec>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- JPEG in TIFF

// A whole JPEG stream as a strip holds its own tables, which libtiff reads.
TEST(JpegInTiff, BaselineStreamIsDecoded) {
  const Bytes strip = FlatBaselineJpeg(32, 16, true);
  EXPECT_EQ(StatusOf(TiffAround(32, 16, COMPRESSION_JPEG, strip)), Gdiplus::Ok);
}

// A JPEG file would be refused for these; inside TIFF they are too.
TEST(JpegInTiff, TruncatedStreamIsRefused) {
  Bytes strip = FlatBaselineJpeg(256, 256, true);
  strip.resize(strip.size() / 2);
  EXPECT_NE(StatusOf(strip), Gdiplus::Ok) << "as a JPEG file";
  EXPECT_NE(StatusOf(TiffAround(256, 256, COMPRESSION_JPEG, strip)), Gdiplus::Ok);
}

TEST(JpegInTiff, ProgressiveStreamIsRefused) {
  const Bytes strip = FlatProgressiveJpeg({.width = 32, .height = 16});
  ASSERT_EQ(StatusOf(strip), Gdiplus::Ok) << "as a JPEG file";
  EXPECT_NE(StatusOf(TiffAround(32, 16, COMPRESSION_JPEG, strip)), Gdiplus::Ok);
}

TEST(JpegInTiff, ArithmeticStreamIsRefused) {
  const Bytes strip = FlatBaselineJpeg(32, 16, true, true);
  ASSERT_EQ(StatusOf(strip), Gdiplus::Ok) << "as a JPEG file";
  EXPECT_NE(StatusOf(TiffAround(32, 16, COMPRESSION_JPEG, strip)), Gdiplus::Ok);
}

// ---------------------------------------------------------------- a file cut short

// A BMP of 1000 rows of which the file holds 10, opened when it still seemed
// whole: the rows read past its end must refuse the file, not end the
// process. Run in a child, so that a signal shows as what it is.
TEST(FileCutShort, WhileDecodingIsRefused) {
  const ScratchDir dir;
  const std::filesystem::path path = dir.path() / "opengl_logo.png";
  const Bytes bytes = BmpHolding(64, 1000, 10);
  WriteBytes(path, bytes);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    fstatExtra = (64 * 3) * 990;
    const std::string name = path.string();
    const std::u16string wide(name.begin(), name.end());
    Gdiplus::GpBitmap* bitmap = nullptr;
    layer::ClearFailureReason();
    const Gdiplus::Status status = Gdiplus::GdipCreateBitmapFromFile(wide.c_str(), &bitmap);
    const bool named = layer::TakeFailureReason() == name + ": truncated while it was read";
    _exit(status != Gdiplus::Ok && bitmap == nullptr ? (named ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the decode ended with signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 1) << "the rows past the end were not refused";
  EXPECT_NE(WEXITSTATUS(status), 2) << "refused, but not as truncated while it was read";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
