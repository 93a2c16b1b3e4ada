// Large JPEG pictures decoded in bands of rows side by side against the
// decode on one thread: the same result and the same bytes, whatever the
// sampling, restart markers or size, and for damaged files (refused, or not,
// the same way).
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_support.h"
#include "picture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Written {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  int h = 2;  // the luma's sampling factors
  int v = 2;
  bool grey = false;
  unsigned restartRows = 0;
};

void PrintTo(const Written& row, std::ostream* out) { *out << row.name; }

// Noise over a gradient: as costly to decode per pixel as a photograph.
Bytes WriteJpeg(const Written& how) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &memory, &size);
  info.image_width = how.width;
  info.image_height = how.height;
  info.input_components = how.grey ? 1 : 3;
  info.in_color_space = how.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  if (!how.grey) {
    info.comp_info[0].h_samp_factor = how.h;
    info.comp_info[0].v_samp_factor = how.v;
  }
  info.restart_in_rows = static_cast<int>(how.restartRows);
  jpeg_start_compress(&info, TRUE);
  const unsigned channels = how.grey ? 1 : 3;
  std::vector<JSAMPLE> row(std::size_t{how.width} * channels);
  unsigned state = 5;
  while (info.next_scanline < info.image_height) {
    const unsigned y = info.next_scanline;
    for (std::size_t i = 0; i < row.size(); ++i) {
      state = state * 1103515245u + 12345u;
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

void ExpectAsOneThread(const Bytes& file, const std::string& what) {
  ExpectSameDecode(DecodeWith(file, picture::DecodeJpeg), DecodeWith(file, picture::DecodeJpegOnOneThread), what);
}

class Bands : public testing::TestWithParam<Written> {};

TEST_P(Bands, GiveTheRowsOfOneThread) {
  const Bytes file = WriteJpeg(GetParam());
  ExpectAsOneThread(file, "as written");
  // Damage in the first band, in the last, and a file cut short: whatever
  // one thread makes of them.
  for (const double at : {0.1, 0.5, 0.95}) {
    Bytes damaged = file;
    const auto offset = static_cast<std::size_t>(at * static_cast<double>(file.size()));
    for (std::size_t i = offset; i < offset + 64; ++i) damaged[i] = static_cast<std::uint8_t>(damaged[i] * 7 + 1);
    ExpectAsOneThread(damaged, "damaged at " + std::to_string(offset));
  }
  ExpectAsOneThread(Bytes(file.begin(), file.end() - 4096), "cut short");
}

INSTANTIATE_TEST_SUITE_P(Layouts, Bands,
                         testing::Values(Written{"Sampled2x2", 4096, 2304}, Written{"Sampled1x1", 3000, 3000, 1, 1},
                                         Written{"Sampled2x1", 3000, 3000, 2, 1},
                                         Written{"Sampled1x2", 3000, 3000, 1, 2},
                                         Written{"Grey", 4000, 3000, 1, 1, true},
                                         Written{"Restarts", 4096, 2304, 2, 2, false, 1},
                                         Written{"OddSize", 4099, 3001}, Written{"ThreeBands", 6000, 4000}),
                         [](const testing::TestParamInfo<Written>& test) { return std::string(test.param.name); });

}  // namespace
