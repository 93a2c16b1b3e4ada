// The reason a refused file gives on standard error, after the program's
// failure box: the file's name and what was wrong with it, as the GDI+ layer
// notes it for the box (the box itself keeps the program's own text). One
// case for each kind of refusal: what the file system says, what is not a
// file, what is not a picture, truncated and damaged files of every format,
// and pictures refused for the memory or the work they would take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "crafted.h"
#include "decode_support.h"
#include "encoders.h"
#include "platform/linux/failure_reason.h"

namespace {

const std::filesystem::path kSuite = PNGSUITE_DIR;

struct Reason {
  const char* name;
  // Makes the file in `dir` and returns the name to open.
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  // The whole line, or a pattern for it where a figure depends on the
  // libraries (ECMAScript, matched whole).
  std::string expected;
  bool pattern = false;
};

void PrintTo(const Reason& reason, std::ostream* out) { *out << reason.name; }

// Bytes as the program's picture.
std::function<std::filesystem::path(const std::filesystem::path&)> File(std::function<Bytes()> make) {
  return [make](const std::filesystem::path& dir) {
    WriteBytes(dir / "opengl_logo.png", make());
    return dir / "opengl_logo.png";
  };
}

Bytes Cut(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

Bytes Suite(const char* name) { return ReadBytes(kSuite / "png" / name); }

// A whole PNG (its end chunk too) whose header claims that size.
Bytes Claimed(std::uint32_t width, std::uint32_t height) {
  Bytes bytes = PngClaiming(width, height);
  bytes.insert(bytes.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return bytes;
}

class Reasons : public testing::TestWithParam<Reason> {};

TEST_P(Reasons, NameTheFileAndTheCause) {
  const Reason& reason = GetParam();
  const ScratchDir dir;
  const std::filesystem::path path = reason.make(dir.path());
  layer::ClearFailureReason();
  EXPECT_NE(LoadThroughGdiplus(path).status, Gdiplus::Ok);
  std::string line = layer::TakeFailureReason();
  // Named as the program names it: the scratch folder is the test's own.
  const std::string folder = dir.path().string() + "/";
  if (line.compare(0, folder.size(), folder) == 0) line.erase(0, folder.size());
  if (reason.pattern) {
    EXPECT_TRUE(std::regex_match(line, std::regex(reason.expected))) << line;
  } else {
    EXPECT_EQ(line, reason.expected);
  }
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
}

// And nothing is noted for a picture that is shown: a whole one, and those
// shown despite a stale chunk checksum or image data that ends early, as
// Windows shows them (conformance_test.cpp).
TEST(Reasons, NoneForAPictureThatLoads) {
  for (const char* name : {"basn6a08.png", "xhdn0g08.png", "xcsn0g01.png"}) {
    layer::ClearFailureReason();
    EXPECT_EQ(LoadThroughGdiplus(kSuite / "png" / name).status, Gdiplus::Ok) << name;
    EXPECT_EQ(layer::TakeFailureReason(), "") << name;
  }
  const ScratchDir dir;
  WriteBytes(dir.path() / "short.png", PngHeader(64, 64));
  layer::ClearFailureReason();
  EXPECT_EQ(LoadThroughGdiplus(dir.path() / "short.png").status, Gdiplus::Ok);
  EXPECT_EQ(layer::TakeFailureReason(), "");
}

const Bytes kValid = ReadBytes(kSuite / "png" / "basn2c08.png");

INSTANTIATE_TEST_SUITE_P(
    Refusals, Reasons,
    testing::Values(
        // The file system's own words, and what is not a file.
        Reason{"Missing", [](const auto& dir) { return dir / "opengl_logo.png"; },
               "opengl_logo.png: No such file or directory"},
        Reason{"NameTooLong", [](const auto& dir) { return dir / std::string(300, 'x'); },
               std::string(300, 'x') + ": File name too long"},
        Reason{"Directory",
               [](const auto& dir) {
                 std::filesystem::create_directory(dir / "opengl_logo.png");
                 return dir / "opengl_logo.png";
               },
               "opengl_logo.png: is a directory"},
        Reason{"Fifo",
               [](const auto& dir) {
                 EXPECT_EQ(mkfifo((dir / "opengl_logo.png").c_str(), 0600), 0);
                 return dir / "opengl_logo.png";
               },
               "opengl_logo.png: is a FIFO (named pipe), not a file"},
        Reason{"DevZero", [](const auto&) { return std::filesystem::path("/dev/zero"); },
               "/dev/zero: is a character device, not a file"},
        Reason{"Empty", File([] { return Bytes{}; }), "opengl_logo.png: is empty"},
        // 40 GiB that take no room: a file of zeros, no picture at all.
        Reason{"Sparse40GiB",
               [](const auto& dir) {
                 const std::filesystem::path path = dir / "opengl_logo.png";
                 const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                 EXPECT_GE(fd, 0);
                 EXPECT_EQ(ftruncate(fd, off_t{40} << 30), 0);
                 close(fd);
                 return path;
               },
               "opengl_logo.png: not a picture this program reads (starts 00 00 00 00)"},
        // Not a picture: named by its first bytes.
        Reason{"WindowsProgram", File([] { return Bytes{'M', 'Z', 0x90, 0, 3, 0, 0, 0}; }),
               "opengl_logo.png: not a picture this program reads (starts 4D 5A 90 00)"},
        Reason{"OneByte", File([] { return Bytes{0x89}; }),
               "opengl_logo.png: not a picture this program reads (starts 89)"},
        Reason{"Text", File([] { return Bytes{'T', 'h', 'i', 's', ' ', 'i', 's'}; }),
               "opengl_logo.png: not a picture this program reads (starts 54 68 69 73)"},
        // Truncated PNGs: the bytes the file has, and those its chunks need.
        Reason{"PngSignatureOnly", File([] { return Cut(kValid, 8); }),
               "opengl_logo.png: truncated after 8 of at least 16 bytes"},
        Reason{"PngCutInHeader", File([] { return Cut(kValid, 20); }),
               "opengl_logo.png: truncated after 20 of at least 33 bytes"},
        Reason{"PngCutInData", File([] { return Cut(kValid, kValid.size() / 2); }),
               "opengl_logo.png: truncated after 72 of at least 133 bytes"},
        Reason{"PngWithoutEnd", File([] { return Cut(kValid, kValid.size() - 12); }),
               "opengl_logo.png: truncated after 133 of at least 141 bytes"},
        Reason{"PngBrokenImageData", File([] {
                 Bytes bytes = kValid;
                 bytes[70] ^= 0xFF;  // inside the compressed rows (chunk checksums are not checked)
                 return bytes;
               }),
               "opengl_logo.png: damaged PNG data (.*)", true},
        // Too large for the memory a decode may take.
        Reason{"Png60000Squared", File([] { return Claimed(60000, 60000); }),
               "opengl_logo.png: 60,000 x 60,000 needs 13 GiB to decode, more than the 2 GiB allowed"},
        Reason{"PngJustOver2GiB", File([] { return Claimed(23171, 23171); }),
               "opengl_logo.png: 23,171 x 23,171 needs 2.0 GiB to decode, more than the 2 GiB allowed"},
        Reason{"PngJustUnder2GiB", File([] { return Claimed(23170, 23170); }),
               "opengl_logo.png: 23,170 x 23,170 is more work to decode than a file of 57 bytes is allowed"},
        Reason{"PngLargestClaim", File([] { return Claimed(0x7FFFFFFF, 0x7FFFFFFF); }),
               "opengl_logo.png: 2,147,483,647 x 2,147,483,647 needs 16 EiB to decode, more than the 2 GiB allowed"},
        Reason{"BmpRle8TooLarge", File([] { return EmptyRle8Bmp(23171, 23171); }),
               "opengl_logo.png: 23,171 x 23,171 needs 2.0 GiB to decode, more than the 2 GiB allowed"},
        // Too much work for the file's size.
        Reason{"PngTall", File([] { return FlatPng(1, 33554433, 1, 0, false); }),
               "opengl_logo.png: 1 x 33,554,433 is more work to decode than a file of [0-9,]+ bytes is allowed", true},
        Reason{"JpegClaimed", File([] { return ClaimingJpegSize(FlatBaselineJpeg(64, 64, false), 65535, 65535); }),
               "opengl_logo.png: 65,535 x 65,535 is more work to decode than a file of [0-9,]+ bytes is allowed", true},
        // JPEG.
        Reason{"JpegStartOnly", File([] {
                 return Bytes{0xFF, 0xD8};
               }),
               "opengl_logo.png: not a picture this program reads (starts FF D8)"},
        Reason{"JpegHeaderOnly", File([] { return Cut(FlatBaselineJpeg(16, 16, true), 20); }),
               "opengl_logo.png: truncated after 20 bytes, before the JPEG data ends"},
        Reason{"JpegCut", File([] { return Cut(FlatBaselineJpeg(64, 64, false), 400); }),
               "opengl_logo.png: truncated after 400 bytes, before the JPEG data ends"},
        // BMP and ICO.
        Reason{"BmpRowsMissing", File([] { return BmpHolding(16, 16, 5); }),
               "opengl_logo.png: truncated after 294 of 822 bytes"},
        Reason{"Bmp2Bits", File([] {
                 Bytes bytes = EncodeBmp(Gradient(4, 4, false), {.bits = 4});
                 bytes[28] = 2;
                 return bytes;
               }),
               "opengl_logo.png: a BMP of 2 bits a pixel is not read"},
        Reason{"BmpEmbeddedJpeg", File([] {
                 Bytes bytes = EncodeBmp(Gradient(4, 4, false), {.bits = 24});
                 bytes[30] = 4;
                 return bytes;
               }),
               "opengl_logo.png: BMP compression 4 (embedded JPEG) is not read"},
        Reason{"IcoImageTooLarge", File([] {
                 Bytes image(40, 0);
                 const std::uint32_t fields[] = {40, 23170, 2 * 23170};
                 for (std::size_t i = 0; i < 3; ++i) {
                   for (std::size_t b = 0; b < 4; ++b)
                     image[4 * i + b] = static_cast<std::uint8_t>(fields[i] >> (8 * b));
                 }
                 image[12] = 1;
                 image[14] = 32;
                 return EncodeIco({{0, 0, 32, image}});
               }),
               "opengl_logo.png: its BMP image at byte 22: truncated after 40 of 2,147,395,640 bytes"},
        // TIFF.
        Reason{"TiffCompressionNotRead", File([] { return TiffAround(8, 8, 34712, Bytes(64, 0)); }),
               "opengl_logo.png: TIFF compression 34712 is not read"},
        Reason{"TiffStripMissing", File([] { return Cut(TiffAround(64, 64, 1, Bytes(4096, 0)), 2000); }),
               "opengl_logo.png: truncated after 2,000 of at least [0-9,]+ bytes", true},
        Reason{"TiffTilesTooLarge", File([] { return TiledTiff(1, 1, 65536, 32768); }),
               "opengl_logo.png: TIFF tiles of 65,536 x 32,768 are larger than its 1 x 1 picture allows"},
        // GIF.
        Reason{"GifCut", File([] { return Cut(FlatGif(64, 64), 40); }),
               "opengl_logo.png: truncated after 40 bytes, in the data of its first frame"},
        // The PNG suite's broken files, in libpng's words where it saw the fault.
        Reason{"SuiteBadColourType", File([] { return Suite("xc1n0g08.png"); }),
               "opengl_logo.png: damaged PNG data (.*)", true},
        Reason{"SuiteBadSignature", File([] { return Suite("xs1n0g01.png"); }),
               "opengl_logo.png: not a picture this program reads (starts 09 50 4E 47)"},
        Reason{"SuiteNoImageData", File([] { return Suite("xdtn0g01.png"); }), "opengl_logo.png: damaged PNG data (.*)",
               true}),
    [](const testing::TestParamInfo<Reason>& test) { return std::string(test.param.name); });

}  // namespace
