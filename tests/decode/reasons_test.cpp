// The reason a refused file gives on standard error, after the program's
// failure box: the file's name and what was wrong with it, as the GDI+ layer
// notes it for the box (the box itself keeps the program's own text). One
// case for each kind of refusal: what the file system says, what is not a
// file, what is not a picture, truncated and damaged files of every format,
// and pictures refused for the memory or the work they would take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>

#include "codecs.h"
#include "crafted.h"
#include "decode_support.h"
#include "encoders.h"
#include "picture.h"
#include "platform/linux/failure_reason.h"
#include "refusal.h"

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

// Memory the system refuses, in a child whose address space is kept 128 MiB
// above what it holds: out of memory, for a picture well within the budget,
// not too large a one. The line after the status, the scratch folder left
// out.
struct Refusal {
  const char* name;
  Bytes (*make)();
  const char* expected;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class SystemMemory : public testing::TestWithParam<Refusal> {};

TEST_P(SystemMemory, IsNamedForWhatRanOut) {
  const ScratchDir dir;
  const std::filesystem::path path = dir.path() / "opengl_logo.png";
  WriteBytes(path, GetParam().make());
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{128} << 20);
    const rlimit space{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
    const std::string name = path.string();
    const std::u16string wide(name.begin(), name.end());
    Gdiplus::GpBitmap* bitmap = nullptr;
    layer::ClearFailureReason();
    const Gdiplus::Status status = Gdiplus::GdipCreateBitmapFromFile(wide.c_str(), &bitmap);
    const std::string line = std::to_string(status) + " " + layer::TakeFailureReason();
    _exit(write(channel[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3);
  }
  close(channel[1]);
  std::string line;
  char buffer[512];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
  const std::string folder = dir.path().string() + "/";
  if (const std::size_t at = line.find(folder); at != std::string::npos) line.erase(at, folder.size());
  EXPECT_EQ(line, std::to_string(Gdiplus::OutOfMemory) + " " + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Refused, SystemMemory,
                         testing::Values(
                             // The picture's 256 MiB.
                             Refusal{"JpegStorage", [] { return JpegClaiming(8192, 8192); },
                                     "opengl_logo.png: 8,192 x 8,192: out of memory for its 256 MiB"},
                             // libpng's rows, 400 MB each, before the picture.
                             Refusal{
                                 "PngRows",
                                 [] {
                                   Bytes bytes = PngClaiming(100000000, 1);
                                   bytes.insert(bytes.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
                                   return bytes;
                                 },
                                 "opengl_logo.png: out of memory decoding this PNG"}),
                         [](const testing::TestParamInfo<Refusal>& test) { return std::string(test.param.name); });

// A name that is no file's: empty, or not UTF-16.
TEST(Reasons, NameAFileNameThatIsNone) {
  const char16_t* const names[] = {u"", u"opengl_\xD800logo.png", u"\xDC00"};
  for (const char16_t* name : names) {
    layer::ClearFailureReason();
    Gdiplus::GpBitmap* bitmap = nullptr;
    EXPECT_EQ(Gdiplus::GdipCreateBitmapFromFile(name, &bitmap), Gdiplus::InvalidParameter);
    EXPECT_EQ(layer::TakeFailureReason(), "the picture's file name is empty or not valid UTF-16");
  }
}

// Within less than the whole budget (the words still name the whole one):
// libpng's own memory beside the picture, and a picture of no pixels asked
// for.
TEST(Reasons, NameTheMemoryOfTheDecoder) {
  const Bytes file = ReadBytes(kSuite / "png" / "basn6a08.png");
  picture::MemorySource source(file);
  picture::Budget budget(32 * 32 * 4 + 4096);
  picture::Picture out;
  picture::TakeRefusal();
  EXPECT_EQ(picture::DecodePng(source, budget, out), picture::Result::kTooLarge);
  EXPECT_EQ(picture::TakeRefusal(), "the PNG decoder's working memory would pass the 2 GiB allowed");
  EXPECT_EQ(out.Allocate(0, 16), picture::Result::kTooLarge);
  EXPECT_EQ(picture::TakeRefusal(), "claims a picture of no pixels");
}

const Bytes kValid = ReadBytes(kSuite / "png" / "basn2c08.png");

// Bytes changed at `at`.
Bytes With(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> changed) {
  std::copy(changed.begin(), changed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// A 4 x 4 24-bit BMP, its header at byte 14.
Bytes Bmp() { return EncodeBmp(Gradient(4, 4, false), {.bits = 24}); }

// A GIF's start: a screen of 4 x 4, with a global table of two colours when
// asked.
Bytes GifScreen(bool colours) {
  Bytes bytes = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, static_cast<std::uint8_t>(colours ? 0x80 : 0), 0, 0};
  if (colours) bytes.insert(bytes.end(), {0, 0, 0, 255, 255, 255});
  return bytes;
}

// A frame of `width` x 4 at the screen's corner, its data `data`, then the
// end of the file.
Bytes GifFrame(Bytes screen, std::uint8_t width, std::initializer_list<std::uint8_t> data) {
  screen.insert(screen.end(), {',', 0, 0, 0, 0, width, 0, 4, 0, 0, 2, static_cast<std::uint8_t>(data.size())});
  screen.insert(screen.end(), data);
  screen.insert(screen.end(), {0, ';'});
  return screen;
}

// A socket where the picture should be.
std::filesystem::path Socket(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "opengl_logo.png";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
  return path;
}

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
        // A socket cannot be opened: the file system's words.
        Reason{"Socket", Socket, "opengl_logo.png: No such device or address"},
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
        Reason{"PngChunkLength", File([] {
                 Bytes bytes = Cut(kValid, 33);
                 bytes.insert(bytes.end(), {0x80, 0, 0, 0, 'I', 'D', 'A', 'T'});
                 return bytes;
               }),
               "opengl_logo.png: damaged PNG data (a chunk's length)"},
        Reason{"PngDataBeyondTheRows", File([] { return PngWithDataBeyond(16 << 20); }),
               "opengl_logo.png: PNG image data goes on after the picture's last row"},
        // Too large for the memory a decode may take.
        Reason{"Png60000Squared", File([] { return Claimed(60000, 60000); }),
               "opengl_logo.png: 60,000 x 60,000 needs 13 GiB to decode, more than the 2 GiB allowed"},
        Reason{"PngJustOver2GiB", File([] { return Claimed(23171, 23171); }),
               "opengl_logo.png: 23,171 x 23,171 needs 2.0 GiB to decode, more than the 2 GiB allowed"},
        Reason{"PngJustUnder2GiB", File([] { return Claimed(23170, 23170); }),
               "opengl_logo.png: 23,170 x 23,170 is more work to decode than a file of 57 bytes is allowed"},
        Reason{"PngLargestClaim", File([] { return Claimed(0x7FFFFFFF, 0x7FFFFFFF); }),
               "opengl_logo.png: 2,147,483,647 x 2,147,483,647 needs 16 EiB to decode, more than the 2 GiB allowed"},
        // The picture fits, libjpeg's rows beside it do not: a file large
        // enough for the work of 23,170 x 23,170 pixels.
        Reason{"JpegRowsBesideThePicture", File([] {
                 return ClaimingJpegSize(PaddedJpeg(FlatBaselineJpeg(64, 64, true), 10 << 20), 23170, 23170);
               }),
               "opengl_logo.png: 23,170 x 23,170 needs 2.0 GiB to decode, more than the 2 GiB allowed"},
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
        Reason{"JpegMarkers", File([] { return Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0, 4, 'a', 'b', 0, 0, 0, 0}; }),
               "opengl_logo.png: damaged JPEG data (its markers, at byte 9)"},
        Reason{"JpegDataEndsEarly", File([] {
                 const Bytes whole = EncodeJpeg(Gradient(64, 64, false), {});
                 Bytes bytes = Cut(whole, whole.size() - 200);
                 bytes.insert(bytes.end(), {0xFF, 0xD9});
                 return bytes;
               }),
               "opengl_logo.png: damaged JPEG data (Corrupt JPEG data: premature end of data segment)"},
        // Every coefficient of a progressive picture held at once, beside
        // its 1.5 GiB of pixels.
        Reason{"JpegWorkingMemory", File([] {
                 return ClaimingJpegSize(PaddedJpeg(FlatProgressiveJpeg({.width = 64, .height = 64}), 20 << 20), 20000,
                                         20000);
               }),
               "opengl_logo.png: the JPEG decoder's working memory would pass the 2 GiB allowed"},
        // BMP and ICO.
        Reason{"BmpCutInFileHeader", File([] { return Cut(Bmp(), 10); }),
               "opengl_logo.png: truncated after 10 of 14 bytes"},
        Reason{"BmpCutInInfoHeader", File([] { return Cut(Bmp(), 30); }),
               "opengl_logo.png: truncated after 30 of 54 bytes"},
        Reason{"BmpInfoHeaderSize", File([] { return With(Bmp(), 14, {20}); }),
               "opengl_logo.png: a BMP info header of 20 bytes is not read"},
        Reason{"BmpWidth", File([] { return With(Bmp(), 18, {0}); }), "opengl_logo.png: damaged BMP header (width 0)"},
        Reason{"BmpHeight", File([] { return With(Bmp(), 22, {0}); }), "opengl_logo.png: damaged BMP header (4 x 0)"},
        Reason{"BmpRleBits", File([] { return With(Bmp(), 30, {1}); }),
               "opengl_logo.png: damaged BMP header (RLE8 with 24 bits a pixel)"},
        Reason{"BmpBitFieldsBits", File([] { return With(Bmp(), 30, {3}); }),
               "opengl_logo.png: damaged BMP header (bit fields with 24 bits a pixel)"},
        Reason{"BmpEmbeddedPng", File([] { return With(Bmp(), 30, {5}); }),
               "opengl_logo.png: BMP compression 5 (embedded PNG) is not read"},
        Reason{"BmpOtherCompression", File([] { return With(Bmp(), 30, {9}); }),
               "opengl_logo.png: BMP compression 9 is not read"},
        Reason{"BmpRleCut", File([] {
                 return RleBmp(4, 4, 8, {2, 1});
               }),
               "opengl_logo.png: truncated after 72 bytes, in its RLE data"},
        Reason{"IcoWithoutImages", File([] { return Bytes{0, 0, 1, 0, 0, 0}; }),
               "opengl_logo.png: an icon without images"},
        Reason{"IcoDirectoryCut", File([] { return Bytes{0, 0, 1, 0, 1, 0, 4, 4, 0, 0}; }),
               "opengl_logo.png: truncated after 10 of 22 bytes"},
        Reason{"IcoImageTiny", File([] {
                 return EncodeIco({{4, 4, 32, Bytes(4, 0)}});
               }),
               "opengl_logo.png: damaged icon directory (an image of 4 bytes)"},
        Reason{"IcoImageOutside", File([] {
                 return Cut(EncodeIco({{4, 4, 32, Bytes(64, 0)}}), 40);
               }),
               "opengl_logo.png: truncated after 40 of 86 bytes"},
        Reason{"IcoHeightNegative", File([] {
                 Bytes image = EncodeIconBmp(Gradient(4, 4, true), 32, true);
                 image[8] = 0xF8;  // -8
                 std::fill(image.begin() + 9, image.begin() + 12, 0xFF);
                 return EncodeIco({{4, 4, 32, image}});
               }),
               "opengl_logo.png: its BMP image at byte 22: damaged icon image (its height is negative)"},
        Reason{"IcoMaskCut", File([] {
                 const Bytes image = EncodeIconBmp(Gradient(4, 4, false), 24, false);
                 return EncodeIco({{4, 4, 24, Cut(image, image.size() - 4)}});
               }),
               "opengl_logo.png: its BMP image at byte 22: truncated after 100 of 104 bytes, in its mask"},
        Reason{"IcoPngCut", File([] {
                 return EncodeIco({{4, 4, 32, Cut(EncodePng(Gradient(4, 4, true)), 20)}});
               }),
               "opengl_logo.png: its PNG image at byte 22: truncated after 20 of at least 33 bytes"},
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
        // libtiff refuses the directory first, in its words.
        Reason{"TiffWidthZero", File([] { return TiffHeader(0, 8); }),
               "opengl_logo.png: damaged TIFF data (Computed scanline size is zero)"},
        // Two strips, the second stored as no bytes at all.
        Reason{"TiffEmptyStrip", File([] {
                 return WriteTiff("w", [](TIFF* tiff) {
                   TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
                   TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
                   TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
                   TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
                   TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                   TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
                   std::uint8_t rows[32] = {};
                   TIFFWriteRawStrip(tiff, 0, rows, sizeof rows);
                   TIFFWriteRawStrip(tiff, 1, rows, 0);
                 });
               }),
               "opengl_logo.png: damaged TIFF data (an empty strip or tile)"},
        Reason{"TiffProgressiveJpeg",
               File([] { return TiffAround(32, 16, 7, FlatProgressiveJpeg({.width = 32, .height = 16})); }),
               "opengl_logo.png: TIFF JPEG data other than one baseline scan a strip or tile is not read"},
        Reason{"TiffJpegDamaged", File([] {
                 Bytes strip = Cut(FlatBaselineJpeg(256, 256, true), 600);
                 strip.insert(strip.end(), {0xFF, 0xD9});
                 return TiffAround(256, 256, 7, strip);
               }),
               "opengl_logo.png: damaged JPEG data inside the TIFF"},
        Reason{"TiffDirectory", File([] { return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}; }),
               "opengl_logo.png: damaged TIFF data \\(.+\\)", true},
        // GIF.
        Reason{"GifScreenCut", File([] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 4, 0}; }),
               "opengl_logo.png: damaged GIF data (its screen descriptor)"},
        Reason{"GifWithoutFrame", File([] {
                 Bytes bytes = GifScreen(true);
                 bytes.push_back(';');
                 return bytes;
               }),
               "opengl_logo.png: a GIF without a frame"},
        Reason{"GifFrameOfNoWidth", File([] {
                 return GifFrame(GifScreen(true), 0, {0x4C, 0x01});
               }),
               "opengl_logo.png: damaged GIF data (its first frame's place)"},
        Reason{"GifDataDamaged", File([] {
                 return GifFrame(GifScreen(true), 4, {0xFF, 0xFF, 0xFF, 0xFF});
               }),
               "opengl_logo.png: damaged GIF data \\(.+\\)", true},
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
