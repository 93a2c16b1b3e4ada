// The PNG conformance suite: every valid file against its reference pixels,
// every corrupt one (x*.png) refused but those damaged only in a chunk's
// checksum, which are shown as Windows shows them: as the file they were made
// from.
//
// The references are R, G, B, A arrays. 16-bit files are checked exactly
// against their 16-bit references reduced to their high byte (v >> 8), as the
// Windows build's GDI+ reduces them, and also against the suite's own 8-bit
// conversion (_to8), which may round differently: those may differ by 1, and
// the files that do are listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode_support.h"

namespace {

const std::filesystem::path kSuite = PNGSUITE_DIR;

std::vector<unsigned> ReadReference(const std::filesystem::path& path) {
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<unsigned> values;
  unsigned value = 0;
  bool inNumber = false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      inNumber = true;
    } else if (inNumber) {
      values.push_back(value);
      value = 0;
      inNumber = false;
    }
  }
  return values;
}

// R, G, B, A references to B, G, R, A bytes, with a scale per sample.
template <typename Scale>
std::vector<std::uint8_t> ToBgra(const std::vector<unsigned>& rgba, Scale scale) {
  std::vector<std::uint8_t> bgra(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    bgra[i] = static_cast<std::uint8_t>(scale(rgba[i + 2]));
    bgra[i + 1] = static_cast<std::uint8_t>(scale(rgba[i + 1]));
    bgra[i + 2] = static_cast<std::uint8_t>(scale(rgba[i]));
    bgra[i + 3] = static_cast<std::uint8_t>(scale(rgba[i + 3]));
  }
  return bgra;
}

std::vector<std::string> SuiteFiles() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kSuite / "png", error)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsSixteenBit(const std::string& name) { return name.size() == 8 && name.substr(6) == "16"; }

TEST(PngSuite, IsPresent) { EXPECT_GT(SuiteFiles().size(), 150u) << "no suite at " << kSuite; }

class PngSuiteFile : public testing::TestWithParam<std::string> {};

// The corrupt files whose only fault is a chunk's checksum, and the files
// they were made from.
std::string ChecksumOnly(const std::string& name) {
  if (name == "xcsn0g01") return "basn0g01";  // IDAT's checksum
  if (name == "xhdn0g08") return "basn0g08";  // IHDR's checksum
  return {};
}

TEST_P(PngSuiteFile, DecodesToReferenceOrIsRefused) {
  const std::string name = GetParam();
  const Loaded loaded = LoadThroughGdiplus(kSuite / "png" / (name + ".png"));
  const std::string source = name[0] == 'x' ? ChecksumOnly(name) : name;
  if (source.empty()) {
    EXPECT_NE(loaded.status, Gdiplus::Ok) << "corrupt file accepted";
    return;
  }
  ASSERT_EQ(loaded.status, Gdiplus::Ok);
  const std::vector<unsigned> reference = ReadReference(kSuite / "json" / (source + ".json"));
  ASSERT_EQ(reference.size(), std::size_t{loaded.width} * loaded.height * 4);
  if (!IsSixteenBit(name)) {
    EXPECT_EQ(loaded.bgra, ToBgra(reference, [](unsigned v) { return v; }));
    return;
  }
  EXPECT_EQ(loaded.bgra, ToBgra(reference, [](unsigned v) { return v >> 8; }));
  const std::filesystem::path to8 = kSuite / "json" / (name + "_to8.json");
  if (!std::filesystem::exists(to8)) return;  // the suite converts only some
  const std::vector<std::uint8_t> suiteTo8 = ToBgra(ReadReference(to8), [](unsigned v) { return v; });
  ASSERT_EQ(suiteTo8.size(), loaded.bgra.size());
  int largest = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < suiteTo8.size(); ++i) {
    const int difference = std::abs(int{suiteTo8[i]} - int{loaded.bgra[i]});
    largest = std::max(largest, difference);
    if (difference != 0) ++differing;
  }
  EXPECT_LE(largest, 1);
  if (differing != 0) {
    std::printf("%s: %zu of %zu samples differ by 1 from the suite's 8-bit conversion\n", name.c_str(), differing,
                suiteTo8.size());
  }
}

INSTANTIATE_TEST_SUITE_P(All, PngSuiteFile, testing::ValuesIn(SuiteFiles()),
                         [](const testing::TestParamInfo<std::string>& file) { return file.param; });

}  // namespace
