// JPEG through libjpeg-turbo: baseline, progressive and arithmetic-coded,
// greyscale, YCbCr, RGB, CMYK and YCCK. libjpeg-turbo's B, G, R, A output
// writes every scanline straight into the picture's rows, alpha 255. CMYK is
// decoded into the same rows and turned into B, G, R, A in place; files with
// an Adobe marker store it inverted, as Photoshop writes it.
//
// Strict where libjpeg is lenient: any warning (data that ends early, bytes
// that do not belong) refuses the file instead of showing a grey-filled
// picture, and a progressive file may have at most kLargestScanCount scans,
// so that a small file cannot keep the decoder busy for minutes.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>

#include "picture.h"

namespace picture {

namespace {

constexpr int kLargestScanCount = 500;

struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  Result result;
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* failure = reinterpret_cast<Failure*>(info->err);
  std::longjmp(failure->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
  if (level < 0) OnError(info);  // a warning: the data is damaged
}

void OnProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kLargestScanCount) OnError(info);
}

std::uint8_t Scale(unsigned a, unsigned b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

void CmykToBgra(std::uint8_t* row, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, row += 4) {
    unsigned c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Inverted values are 255 - ink, so each colour is (255 - ink) * (255 - black).
    row[0] = Scale(y, k);
    row[1] = Scale(m, k);
    row[2] = Scale(c, k);
    row[3] = 0xFF;
  }
}

}  // namespace

Result DecodeJpeg(std::span<const std::uint8_t> file, Picture& out) {
  jpeg_decompress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = OnError;
  failure.manager.emit_message = OnMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  failure.result = Result::kCorrupt;

  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return failure.result;
  }
  jpeg_create_decompress(&info);
  info.progress = &progress;
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);

  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&info);
  if (info.output_components != 4) OnError(reinterpret_cast<j_common_ptr>(&info));
  failure.result = out.Allocate(info.output_width, info.output_height);
  if (failure.result != Result::kOk) OnError(reinterpret_cast<j_common_ptr>(&info));
  failure.result = Result::kCorrupt;

  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.row(info.output_scanline);
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (cmyk) {
    for (std::uint32_t y = 0; y < out.height(); ++y) CmykToBgra(out.row(y), out.width(), info.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return Result::kOk;
}

}  // namespace picture
