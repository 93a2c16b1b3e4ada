// Large JPEG pictures decoded in bands of rows side by side against the
// decode on one thread: the same result and the same bytes, whatever the
// sampling, restart markers or size, and for damaged files (refused, or not,
// the same way). Every file is one the bands start on (its markers whole,
// its work allowed), as the threads started show; and the bands start only
// where the decode's memory holds all their decoders.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "crafted.h"
#include "decode_support.h"
#include "picture.h"
#include "started_threads.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Written {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  unsigned bands;  // on a machine of that many processors or more
  int h = 2;       // the luma's sampling factors
  int v = 2;
  bool grey = false;
  unsigned restartRows = 0;
};

void PrintTo(const Written& row, std::ostream* out) { *out << row.name; }

// Noise over a gradient: as costly to decode per pixel as a photograph.
Bytes WriteJpeg(const Written& how) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The error handler must be in place before the compressor is created, since creation can
  // already report errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer with malloc and sets `memory` and `size` for good only when
  // compression finishes, so they are read after that and released with `std::free`.
  jpeg_mem_dest(&info, &memory, &size);
  info.image_width = how.width;
  info.image_height = how.height;
  info.input_components = how.grey ? 1 : 3;
  info.in_color_space = how.grey ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space and overwrite sampling and restart settings, so
  // this comes after the former and before the latter.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (!how.grey) {
    // Only the luma's factors change; the chroma stays at 1x1, so 2x2 here halves the chroma both
    // ways.
    info.comp_info[0].h_samp_factor = how.h;
    info.comp_info[0].v_samp_factor = how.v;
  }
  // Counted in MCU rows, not pixel rows: 1 with 2x2 sampling means a marker every 16 lines, and 0
  // means none.
  info.restart_in_rows = static_cast<int>(how.restartRows);
  jpeg_start_compress(&info, TRUE);
  const unsigned channels = how.grey ? 1 : 3;
  std::vector<JSAMPLE> row(std::size_t{how.width} * channels);
  unsigned state = 5;
  while (info.next_scanline < info.image_height) {
    const unsigned y = info.next_scanline;
    for (std::size_t i = 0; i < row.size(); ++i) {
      state = state * 1103515245u + 12345u;
      // The top five bits add noise of 0 to 31, and the cast wraps the sum: at x 4095, y 2303 the
      // gradient is 399, stored as 143 before noise. The fixed seed makes each run write the same
      // picture.
      row[i] = static_cast<JSAMPLE>((i / channels + y) / 16 + (state >> 27));
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes file(memory, memory + size);
  std::free(memory);
  return file;
}

// Bands on this machine, for a picture of `bands` (at most three, one a
// processor).
unsigned BandsHere(unsigned bands) { return std::max(1u, std::min(bands, std::thread::hardware_concurrency())); }

// The same as on one thread, with the bands started (each but the first on a
// thread of its own).
void ExpectAsOneThread(const Bytes& file, unsigned bands, const std::string& what) {
  const int before = started_threads::Count();
  const Decoded inBands = DecodeWith(file, picture::DecodeJpeg);
  EXPECT_EQ(started_threads::Count() - before, static_cast<int>(BandsHere(bands)) - 1)
      << what << ": threads started for the bands";
  ExpectSameDecode(inBands, DecodeWith(file, picture::DecodeJpegOnOneThread), what);
}

// The file's entropy-coded data changed over 64 bytes from `offset`, with its
// markers as they were (no byte made 0xFF, none after one changed).
Bytes Damaged(Bytes file, std::size_t offset) {
  for (std::size_t i = offset; i < offset + 64; ++i) {
    if (file[i] == 0xFF || file[i - 1] == 0xFF) continue;
    const auto changed = static_cast<std::uint8_t>(file[i] * 7 + 1);
    file[i] = changed == 0xFF ? 0xFE : changed;
  }
  return file;
}

class Bands : public testing::TestWithParam<Written> {};

TEST_P(Bands, GiveTheRowsOfOneThread) {
  const Bytes file = WriteJpeg(GetParam());
  const unsigned bands = GetParam().bands;
  ExpectAsOneThread(file, bands, "as written");
  // Damage in the first band, in the middle, in the last, and a file cut
  // short before its end marker: whatever one thread makes of them.
  for (const double at : {0.1, 0.5, 0.95}) {
    const auto offset = static_cast<std::size_t>(at * static_cast<double>(file.size()));
    ExpectAsOneThread(Damaged(file, offset), bands, "damaged at " + std::to_string(offset));
  }
  Bytes cut(file.begin(), file.end() - 4096);
  cut.insert(cut.end(), {0xFF, 0xD9});
  ExpectAsOneThread(cut, bands, "cut short");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Bands,
    testing::Values(Written{"Sampled2x2", 4096, 3072, 3}, Written{"Sampled1x1", 4096, 3072, 3, 1, 1},
                    Written{"Sampled2x1", 4096, 3072, 3, 2, 1}, Written{"Sampled1x2", 4096, 3072, 3, 1, 2},
                    Written{"Grey", 4096, 3072, 3, 1, 1, true}, Written{"Restarts", 4096, 3072, 3, 2, 2, false, 1},
                    Written{"OddSize", 4099, 3073, 3}, Written{"TwoBands", 4096, 2304, 2}),
    [](const testing::TestParamInfo<Written>& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------- memory

// Each band's decoder holds libjpeg's rows (4 bytes a sample of a row of
// samples, 64 rows' worth), beside the picture; the bands start only when the
// budget holds them all, and give them back.
struct Held {
  const char* name;
  std::uint64_t rowsShort;  // bytes fewer than every band's rows
  bool inBands;
};

void PrintTo(const Held& row, std::ostream* out) { *out << row.name; }

class BandsMemory : public testing::TestWithParam<Held> {};

TEST_P(BandsMemory, IsTakenFromTheBudget) {
  constexpr std::uint32_t kWidth = 4096, kHeight = 3072;
  static const Bytes file = FlatBaselineJpeg(kWidth, kHeight, false);
  const unsigned bands = BandsHere(3);
  const std::uint64_t pictureBytes = std::uint64_t{4} * kWidth * kHeight;
  const std::uint64_t total = pictureBytes + bands * (std::uint64_t{kWidth} * 4 * 64) - GetParam().rowsShort;
  picture::MemorySource source(file);
  picture::Budget budget(total);
  picture::Picture out;
  const int before = started_threads::Count();
  ASSERT_EQ(picture::DecodeJpeg(source, budget, out), picture::Result::kOk);
  EXPECT_EQ(started_threads::Count() - before, GetParam().inBands ? static_cast<int>(bands) - 1 : 0);
  // The bands' rows given back once they are joined (the decode on one
  // thread keeps its own counted to the end).
  if (GetParam().inBands) {
    EXPECT_EQ(budget.left(), total - pictureBytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, BandsMemory,
                         testing::Values(Held{"EveryBandsRows", 0, true},
                                         // Enough for the decode on one thread.
                                         Held{"AByteShort", 1, false}),
                         [](const testing::TestParamInfo<Held>& test) { return std::string(test.param.name); });

}  // namespace
