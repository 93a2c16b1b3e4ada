// Truncated and bit-flipped versions of valid files of every format: each is
// refused cleanly or decodes to a whole picture, never anything in between
// (the sanitizer build checks every access and every allocation on the way).
#include <gtest/gtest.h>

#include <string>

#include "decode_support.h"
#include "encoders.h"
#include "picture.h"

namespace {

const std::filesystem::path kSuite = PNGSUITE_DIR;

struct Sample {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::vector<std::uint8_t> bytes;
  // Bytes at the end that a picture can do without (0: every byte counts;
  // -1: unknown, as with a GIF's later frames).
  int spare = 0;
};

std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  for (const char* name : {"basn6a08", "basi3p02", "basn0g16", "tbrn2c08", "basi4a16"}) {
    samples.push_back({name, ReadBytes(kSuite / "png" / (std::string(name) + ".png"))});
  }
  const Pixels gradient = Gradient(40, 24, true);
  samples.push_back({"jpeg", EncodeJpeg(gradient, {})});
  samples.push_back({"jpeg_progressive", EncodeJpeg(gradient, {.progressive = true})});
  samples.push_back({"jpeg_cmyk", EncodeJpeg(gradient, {.cmyk = true})});
  GifFrame frame{.screenWidth = 12, .screenHeight = 10, .left = 1, .top = 2, .width = 9, .height = 7};
  // The 63 indices run through 0 to 4, matching the five entries of three bytes each in the
  // palette below.
  for (int i = 0; i < 9 * 7; ++i) frame.indices.push_back(static_cast<std::uint8_t>(i % 5));
  frame.palette = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  frame.transparent = 2;
  frame.interlaced = true;
  // With -1 a cut file need not be refused: the first frame may be complete although later bytes
  // are missing.
  samples.push_back({"gif", EncodeGif(frame), -1});
  samples.push_back({"tiff_lzw", EncodeTiff(gradient, {.layout = TiffOptions::kRgbaStraight, .compression = 5})});
  samples.push_back({"tiff_tiled", EncodeTiff(gradient, {.layout = TiffOptions::kRgbaStraight, .tiled = true})});
  samples.push_back({"bmp_v5", EncodeBmp(gradient, {.bits = 32, .header = BmpOptions::kV5, .bitfields = true})});
  // Seven pixels of three bytes are 21 bytes, so each row is padded to 24 and cuts can fall inside
  // padding.
  samples.push_back({"bmp_4", EncodeBmp(Gradient(7, 5, false), {.bits = 24})});
  samples.push_back({"ico_png", EncodeIco({{32, 32, 32, ReadBytes(kSuite / "png" / "basn6a08.png")}})});
  samples.push_back({"ico_bmp", EncodeIco({{40, 24, 32, EncodeIconBmp(gradient, 32, true)}})});
  return samples;
}

// Refused with nothing left behind, or a whole picture.
void ExpectCleanOutcome(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  // Starts empty, so anything found in it after a refusal was left there by Decode.
  picture::Picture out;
  const picture::Result result = picture::Decode(bytes, out);
  if (result == picture::Result::kOk) {
    EXPECT_FALSE(out.empty()) << what;
    EXPECT_TRUE(picture::FitsStorage(out.width(), out.height())) << what;
  } else {
    EXPECT_TRUE(out.empty()) << what;
    EXPECT_EQ(out.width(), 0u) << what;
  }
}

class Damaged : public testing::TestWithParam<Sample> {};

TEST_P(Damaged, TruncatedIsRefused) {
  const Sample& sample = GetParam();
  picture::Picture whole;
  // Without this check a sample that never decodes would pass every refusal below.
  ASSERT_EQ(picture::Decode(sample.bytes, whole), picture::Result::kOk) << "the undamaged file";
  const std::size_t size = sample.bytes.size();
  std::vector<std::size_t> lengths;
  // Lengths 0 to 23 cut inside the signature and the first header fields.
  for (std::size_t n = 0; n < 24 && n < size; ++n) lengths.push_back(n);
  // Thirty-one evenly spaced cuts: a file of 320 bytes is cut to 10, 20, up to 310. As k stays
  // below 32, the whole file is never among them; a length listed twice does no harm.
  for (std::size_t k = 1; k < 32; ++k) lengths.push_back(size * k / 32);
  // The last four lengths catch a decoder that does not miss the final bytes.
  for (std::size_t n = 1; n <= 4 && n < size; ++n) lengths.push_back(size - n);
  for (const std::size_t length : lengths) {
    const std::vector<std::uint8_t> cut(sample.bytes.begin(),
                                        sample.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string what = sample.name + " cut to " + std::to_string(length) + " of " + std::to_string(size);
    // The sign is tested first, because -1 cast to size_t would be huge. With spare 0 each length
    // here must be refused; with spare 2 and 100 bytes, 97 must be refused but 98 may decode.
    if (sample.spare >= 0 && length + static_cast<std::size_t>(sample.spare) < size) {
      picture::Picture out;
      EXPECT_NE(picture::Decode(cut, out), picture::Result::kOk) << what;
      EXPECT_TRUE(out.empty()) << what;
    } else {
      ExpectCleanOutcome(cut, what);
    }
  }
  // The same through a file, read where each decoder asks.
  if (sample.spare == 0) {
    const ScratchDir dir;
    // Every format is written as cut.png, so the decoder has to go by the content and not the
    // extension.
    for (const std::size_t length : {size / 2, size - 1}) {
      WriteBytes(dir.path() / "cut.png",
                 {sample.bytes.begin(), sample.bytes.begin() + static_cast<std::ptrdiff_t>(length)});
      EXPECT_NE(LoadThroughGdiplus(dir.path() / "cut.png").status, Gdiplus::Ok)
          << sample.name << " file cut to " << length;
    }
  }
}

TEST_P(Damaged, FlippedBitsAreRefusedOrDecoded) {
  const Sample& sample = GetParam();
  // The seed depends only on the file's size, so a failing round can be repeated. The generator
  // below needs a nonzero state: from 0 it would return 0 for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15u ^ sample.bytes.size();
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Rounds 0, 10, up to 290 flip four bits, the other 270 flip one. Damage adds up within a round
  // but not across rounds, as each starts from a new copy.
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> bytes = sample.bytes;
    // One bit most of the time, sometimes a few, anywhere in the file.
    const int flips = round % 10 == 0 ? 4 : 1;
    // The right side of ^= is evaluated first, so the bit is drawn before the byte; swapping the
    // draws changes every damaged file. Two flips can land on the same bit and cancel out.
    for (int i = 0; i < flips; ++i) bytes[next() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    ExpectCleanOutcome(bytes, sample.name + " round " + std::to_string(round));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Damaged, testing::ValuesIn(Samples()),
                         [](const testing::TestParamInfo<Sample>& test) { return test.param.name; });

}  // namespace
