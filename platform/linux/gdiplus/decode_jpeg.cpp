// JPEG through libjpeg-turbo: baseline, progressive and arithmetic-coded;
// greyscale, YCbCr, RGB, CMYK and YCCK, written straight into the picture's
// rows; a large baseline picture in bands of rows on several threads
// (docs/decoders.md). Left out: libjpeg's leniency: any warning refuses the
// file instead of showing a grey-filled picture.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <sched.h>

#include "libraries.h"
#include "picture.h"
#include "refusal.h"

namespace picture {

namespace {

// libjpeg, opened when the first picture that needs it is decoded.
#define JPEG_FUNCTIONS(F)        \
  F(jpeg_CreateDecompress)       \
  F(jpeg_calc_output_dimensions) \
  F(jpeg_destroy_decompress)     \
  F(jpeg_finish_decompress)      \
  F(jpeg_read_header)            \
  F(jpeg_read_scanlines)         \
  F(jpeg_resync_to_restart)      \
  F(jpeg_skip_scanlines)         \
  F(jpeg_start_decompress)       \
  F(jpeg_std_error)
PICTURE_LIBRARY(JpegLibrary, JPEG_FUNCTIONS);

const JpegLibrary& Libjpeg() {
  static const JpegLibrary library(GDIPLUS_JPEG_LIBRARY);
  return library;
}

// Work of one block in one scan, however few bits it takes: arithmetic
// decoding takes longer than Huffman decoding.
constexpr std::uint64_t kScanBlockWork = 16;
constexpr std::uint64_t kArithmeticScanBlockWork = 20;
// Work of starting a scan.
constexpr std::uint64_t kScanWork = 4096;
// Work of one block turned back into samples (with its coefficients read
// back and smoothed when the file has several scans), and of one pixel's
// colour conversion and four bytes.
constexpr std::uint64_t kBlockWork = 64;
constexpr std::uint64_t kBufferedBlockWork = 192;
constexpr std::uint64_t kPixelWork = 2;

// libjpeg's own buffers, a few rows of MCUs of every component: bytes for
// each sample of a row.
constexpr std::uint64_t kRowsMemory = 64;

// What the walk over the markers finds.
struct Layout {
  std::uint64_t scans = 0;
  std::uint64_t scanWork = 0;  // of every block of every scan
  std::uint64_t blocks = 0;    // of the whole picture, every component
  std::uint64_t pixels = 0;
  std::uint64_t width = 0;  // of the picture, for the words of a refusal
  std::uint64_t height = 0;
  bool buffered = false;  // progressive, or components in scans of their own
  bool arithmetic = false;

  std::uint64_t work() const {
    return scanWork + blocks * (buffered ? kBufferedBlockWork : kBlockWork) + pixels * kPixelWork;
  }
};

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
  std::uint64_t blocks = 0;  // in a scan of this component alone
};

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Walks the markers from SOI to EOI: false when they do not make a JPEG file,
// with `stoppedAt` where the walk ended.
bool WalkMarkers(Source& file, Layout& layout, std::uint64_t& stoppedAt) {
  Reader in(file);
  struct Stop {
    Reader& in;
    std::uint64_t& at;
    ~Stop() { at = in.position(); }
  } const stop{in, stoppedAt};
  std::uint8_t bytes[2 + 3 * 255];
  if (in.Read(bytes, 2) != 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  Component components[4];
  int componentCount = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t mcus = 0;  // of a scan of several components
  for (;;) {
    std::uint8_t marker = 0;
    if (in.Read(&marker, 1) != 1 || marker != 0xFF) return false;
    do {
      if (in.Read(&marker, 1) != 1) return false;
    } while (marker == 0xFF);
    if (marker == 0xD9) break;                                           // EOI
    if (marker == 0xD8 || marker == 0x00) return false;                  // another SOI, or no marker
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // without parameters
    if (in.Read(bytes, 2) != 2) return false;
    const unsigned length = static_cast<unsigned>(bytes[0] << 8 | bytes[1]);
    if (length < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (componentCount != 0 || length < 8 || length > sizeof bytes) return false;
      if (in.Read(bytes, length - 2) != length - 2) return false;
      height = static_cast<unsigned>(bytes[1] << 8 | bytes[2]);
      width = static_cast<unsigned>(bytes[3] << 8 | bytes[4]);
      componentCount = bytes[5];
      if (width == 0 || height == 0 || componentCount < 1 || componentCount > 4 ||
          length != 8 + 3u * static_cast<unsigned>(componentCount)) {
        return false;
      }
      int hMax = 1;
      int vMax = 1;
      for (int i = 0; i < componentCount; ++i) {
        components[i].id = bytes[6 + 3 * i];
        components[i].h = std::max(1, bytes[7 + 3 * i] >> 4);
        components[i].v = std::max(1, bytes[7 + 3 * i] & 15);
        hMax = std::max(hMax, components[i].h);
        vMax = std::max(vMax, components[i].v);
      }
      std::uint64_t allBlocks = 0;
      for (int i = 0; i < componentCount; ++i) {
        Component& c = components[i];
        c.blocks = CeilDiv(CeilDiv(width * static_cast<std::uint64_t>(c.h), static_cast<std::uint64_t>(hMax)), 8) *
                   CeilDiv(CeilDiv(height * static_cast<std::uint64_t>(c.v), static_cast<std::uint64_t>(vMax)), 8);
        allBlocks += c.blocks;
      }
      mcus =
          CeilDiv(width, 8 * static_cast<std::uint64_t>(hMax)) * CeilDiv(height, 8 * static_cast<std::uint64_t>(vMax));
      layout.blocks = allBlocks;
      layout.pixels = width * height;
      layout.width = width;
      layout.height = height;
      layout.buffered = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      layout.arithmetic = marker >= 0xC9;
      continue;
    }
    if (marker != 0xDA) {  // any other segment: skipped
      if (!in.Skip(length - 2)) return false;
      continue;
    }
    // A scan: its components, then its entropy-coded data up to the next
    // marker that is not a restart.
    if (componentCount == 0 || length < 3 || length > sizeof bytes || in.Read(bytes, length - 2) != length - 2) {
      return false;
    }
    const int inScan = bytes[0];
    if (inScan < 1 || inScan > 4) return false;
    std::uint64_t blocks = 0;
    if (inScan == 1) {
      for (int i = 0; i < componentCount; ++i) {
        if (components[i].id == bytes[1]) blocks = components[i].blocks;
      }
    } else {
      for (int s = 0; s < inScan; ++s) {
        for (int i = 0; i < componentCount; ++i) {
          if (components[i].id == bytes[1 + 2 * s]) {
            blocks += mcus * static_cast<std::uint64_t>(components[i].h * components[i].v);
          }
        }
      }
    }
    ++layout.scans;
    if (inScan < componentCount) layout.buffered = true;
    layout.scanWork += kScanWork + blocks * (layout.arithmetic ? kArithmeticScanBlockWork : kScanBlockWork);
    for (;;) {
      const std::span<const std::uint8_t> data = in.Peek(1);
      if (data.empty()) return false;
      const void* mark = std::memchr(data.data(), 0xFF, data.size());
      if (mark == nullptr) {
        in.Skip(data.size());
        continue;
      }
      in.Skip(static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(mark) - data.data()));
      // At 0xFF: a stuffed zero or a restart belongs to the data, and so
      // does a fill byte before the marker.
      const std::span<const std::uint8_t> next = in.Peek(2);
      if (next.size() < 2) return false;
      if (next[1] == 0xFF) {
        in.Skip(1);
      } else if (next[1] == 0x00 || (next[1] >= 0xD0 && next[1] <= 0xD7)) {
        in.Skip(2);
      } else {
        break;  // the reader stands on the next marker
      }
    }
  }
  return componentCount != 0 && layout.scans != 0;
}

// The file, read front to back as libjpeg asks for it.
struct FileInput {
  jpeg_source_mgr manager;
  Source* file;
  std::uint64_t position;
  JOCTET buffer[64 * 1024];
};

constexpr JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
  auto* input = reinterpret_cast<FileInput*>(info->src);
  const std::size_t got = input->file->ReadAt(input->position, input->buffer, sizeof input->buffer);
  input->position += got;
  if (got == 0) {
    // As libjpeg's own sources do: a warning, and an end of image to stop on.
    WARNMS(info, JWRN_JPEG_EOF);
    input->manager.next_input_byte = kEndOfImage;
    input->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  input->manager.next_input_byte = input->buffer;
  input->manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
  auto* input = reinterpret_cast<FileInput*>(info->src);
  if (count <= 0) return;
  const auto skip = static_cast<std::size_t>(count);
  if (skip <= input->manager.bytes_in_buffer) {
    input->manager.next_input_byte += skip;
    input->manager.bytes_in_buffer -= skip;
    return;
  }
  input->position += skip - input->manager.bytes_in_buffer;
  input->manager.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

// Everything the decoder keeps, in the frame of the function that does not
// call setjmp.
struct Decoding {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  Result result = Result::kCorrupt;
  std::uint64_t scans = 0;  // that the walk found
  FileInput input{};
};

Decoding& DecodingOf(j_common_ptr info) { return *static_cast<Decoding*>(info->client_data); }

// libjpeg's own words, unless the cause was noted before.
void NoteMessage(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX] = {};
  info->err->format_message(info, message);
  NoteRefusalOnce(std::string("damaged JPEG data (") + message + ")");
}

[[noreturn]] void OnError(j_common_ptr info) {
  Decoding& decoding = DecodingOf(info);
  // Coefficient buffers beyond the memory libjpeg may use ask for a backing
  // store, which libjpeg-turbo does not have.
  if (decoding.result == Result::kCorrupt && info->err->msg_code == JERR_NO_BACKING_STORE) {
    NoteRefusalOnce("the JPEG decoder's working memory would pass the " + Size(kDecodeBudget) + " allowed");
    decoding.result = Result::kTooLarge;
  }
  if (decoding.result == Result::kCorrupt && info->err->msg_code == JERR_OUT_OF_MEMORY) {
    decoding.result = Result::kOutOfMemory;
  }
  if (decoding.result == Result::kCorrupt) NoteMessage(info);
  std::longjmp(decoding.jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
  if (level < 0) {  // a warning: the data is damaged
    NoteMessage(info);
    OnError(info);
  }
}

void OnProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (static_cast<std::uint64_t>(decompress->input_scan_number) > DecodingOf(info).scans) {
    NoteRefusal("the JPEG decoder started more scans than the file holds");
    DecodingOf(info).result = Result::kTooLarge;
    OnError(info);
  }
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

// The decode itself; libjpeg's errors longjmp to here, so it holds only
// references that never change: every value it changes lives in `decoding`
// (the caller's) or `out`.
Result Run(Decoding& decoding, Budget& budget, Picture& out) {
  jpeg_decompress_struct& info = decoding.info;
  if (setjmp(decoding.jump)) return decoding.result;

  Libjpeg().jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
  info.progress = &decoding.progress;
  info.src = &decoding.input.manager;
  Libjpeg().jpeg_read_header(&info, TRUE);

  info.out_color_space =
      info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGRA;
  info.dct_method = JDCT_ISLOW;
  Libjpeg().jpeg_calc_output_dimensions(&info);
  if (info.output_components != 4) OnError(reinterpret_cast<j_common_ptr>(&info));
  decoding.result = out.Allocate(info.output_width, info.output_height, budget);
  if (decoding.result != Result::kOk) OnError(reinterpret_cast<j_common_ptr>(&info));
  // libjpeg may use what the picture leaves of the budget, its rows of
  // samples first: it counts all it has allocated, and refuses coefficient
  // buffers beyond the rest.
  const std::uint64_t rows =
      std::uint64_t{info.output_width} * static_cast<std::uint64_t>(info.num_components) * kRowsMemory;
  decoding.result = Result::kTooLarge;
  if (!budget.Take(rows)) {
    // Beside the picture, which the budget holds already: what it held
    // before, and the rows.
    TooLarge(info.output_width, info.output_height, kDecodeBudget - budget.left() - out.capacity() + rows);
    OnError(reinterpret_cast<j_common_ptr>(&info));
  }
  decoding.result = Result::kCorrupt;
  info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(budget.left() + rows, LONG_MAX));
  Libjpeg().jpeg_start_decompress(&info);

  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.row(info.output_scanline);
    Libjpeg().jpeg_read_scanlines(&info, &row, 1);
  }
  if (info.out_color_space == JCS_CMYK) {
    for (std::uint32_t y = 0; y < out.height(); ++y) CmykToBgra(out.row(y), out.width(), info.saw_Adobe_marker);
  }
  Libjpeg().jpeg_finish_decompress(&info);
  return Result::kOk;
}

// A decoder's state, set up to read `file` from its start. Large: the input
// buffer is part of it.
std::unique_ptr<Decoding> NewDecoding(Source& file, std::uint64_t scans) {
  auto decoding = std::make_unique<Decoding>();
  decoding->scans = scans;
  decoding->info.client_data = decoding.get();
  decoding->info.err = Libjpeg().jpeg_std_error(&decoding->errors);
  decoding->errors.error_exit = OnError;
  decoding->errors.emit_message = OnMessage;
  decoding->progress.progress_monitor = OnProgress;
  FileInput& input = decoding->input;
  input.file = &file;
  input.position = 0;
  input.manager.init_source = InitSource;
  input.manager.fill_input_buffer = FillInput;
  input.manager.skip_input_data = SkipInput;
  input.manager.resync_to_restart = Libjpeg().jpeg_resync_to_restart;
  input.manager.term_source = TermSource;
  return decoding;
}

// ------------------------------------------------------------------ in bands
//
// A large sequential Huffman-coded picture in a few bands of rows, each
// decoded on a thread of its own; anything a band does not take whole makes
// the decode run again on one thread (docs/decoders.md).

constexpr std::uint64_t kPixelsPerBand = std::uint64_t{4} << 20;
constexpr unsigned kMostBands = 4;
// Band edges on a multiple of every possible height of a row of MCUs
// (8, 16, 24 or 32 rows).
constexpr std::uint32_t kBandStep = 96;
// Skipping a row costs its entropy-coded data's decoding; decoding it costs
// that and the pixels' own work (the inverse DCT, upsampling, colours),
// about what the entropy decoding of this many bytes a pixel costs. A
// skipped row thus takes the share b / (b + kRowWorkInBytes) of a decoded one,
// b the file's bytes a pixel (measured: 0.6 for noise at 0.48 bytes a
// pixel, 0.45 for a camera's photograph at 0.27); the bands lower down,
// which skip more, are made shorter by it, so that all end together.
constexpr double kRowWorkInBytes = 0.32;

struct Band {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool last = false;
  std::uint64_t memory = 0;  // libjpeg's own
};

// One band into `out`; false on anything but its rows decoded whole.
bool RunBand(Decoding& decoding, const Band& band, Picture& out) {
  jpeg_decompress_struct& info = decoding.info;
  if (setjmp(decoding.jump)) return false;

  Libjpeg().jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
  info.progress = &decoding.progress;
  info.src = &decoding.input.manager;
  Libjpeg().jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGRA;
  info.dct_method = JDCT_ISLOW;
  info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(band.memory, LONG_MAX));
  Libjpeg().jpeg_start_decompress(&info);
  if (info.output_width != out.width() || info.output_height != out.height() || info.output_components != 4) {
    return false;
  }
  if (band.from > 0 && Libjpeg().jpeg_skip_scanlines(&info, band.from) != band.from) return false;
  while (info.output_scanline < band.to) {
    JSAMPROW rows[16];
    JDIMENSION count = 0;
    for (; count < 16 && info.output_scanline + count < band.to; ++count) {
      rows[count] = out.row(info.output_scanline + count);
    }
    if (Libjpeg().jpeg_read_scanlines(&info, rows, count) == 0) return false;
  }
  if (band.last) Libjpeg().jpeg_finish_decompress(&info);
  return true;
}

// The processors this process may run on (taskset, cgroups' cpusets), not
// the machine's: a band beyond them only waits for one.
unsigned Processors() {
  cpu_set_t processors;
  if (sched_getaffinity(0, sizeof processors, &processors) == 0) return static_cast<unsigned>(CPU_COUNT(&processors));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The whole picture in bands; false, with `out` empty, the budget as it was
// and no reason noted, when the picture is not one for bands or a band failed.
bool DecodeInBands(Source& file, const Layout& layout, Budget& budget, Picture& out) {
  const unsigned cores = Processors();
  const auto count = static_cast<unsigned>(
      std::min<std::uint64_t>({kMostBands, cores, layout.pixels / kPixelsPerBand, layout.height / kBandStep}));
  if (layout.buffered || layout.arithmetic || layout.scans != 1 || count < 2) return false;

  // Where the bands meet: each band's share weighs (1 - skippedShare) less
  // than the one above it, so that all end at about the same time.
  const double bytesPerPixel = static_cast<double>(file.size()) / static_cast<double>(layout.pixels);
  const double skippedShare = std::clamp(bytesPerPixel / (bytesPerPixel + kRowWorkInBytes), 0.2, 0.8);
  Band bands[kMostBands];
  double weights = 0;
  for (unsigned i = 0; i < count; ++i) weights += std::pow(1 - skippedShare, i);
  double edge = 0;
  for (unsigned i = 0; i < count; ++i) {
    edge += std::pow(1 - skippedShare, i) / weights;
    bands[i].from = i == 0 ? 0 : bands[i - 1].to;
    bands[i].to = i + 1 == count
                      ? static_cast<std::uint32_t>(layout.height)
                      : static_cast<std::uint32_t>(edge * static_cast<double>(layout.height)) / kBandStep * kBandStep;
    bands[i].last = i + 1 == count;
    if (bands[i].to <= bands[i].from) return false;
  }
  // The work of the rows skipped, beside the decode's own.
  std::uint64_t skipped = 0;
  for (unsigned i = 0; i < count; ++i) skipped += layout.scanWork / layout.height * bands[i].from;
  if (layout.work() + skipped > WorkAllowance(file.size())) return false;

  // Each decoder's rows of samples, as the decode on one thread counts them
  // (4 components at most).
  const std::uint64_t rows = layout.width * 4 * kRowsMemory;
  std::unique_ptr<Decoding> decodings[kMostBands];
  for (unsigned i = 0; i < count; ++i) decodings[i] = NewDecoding(file, layout.scans);
  if (out.Allocate(static_cast<std::uint32_t>(layout.width), static_cast<std::uint32_t>(layout.height), budget) !=
      Result::kOk) {
    TakeRefusal();
    return false;
  }
  const std::uint64_t storage = out.capacity();
  if (!budget.Take(rows * count)) {
    budget.Give(storage);
    out.Clear();
    return false;
  }
  for (unsigned i = 0; i < count; ++i) bands[i].memory = rows;

  bool done[kMostBands] = {};
  std::thread threads[kMostBands];
  unsigned started = 1;
  try {
    for (; started < count; ++started) {
      threads[started] =
          std::thread([&, started] { done[started] = RunBand(*decodings[started], bands[started], out); });
    }
  } catch (const std::system_error&) {
    // No thread to spare: what started is joined, and one thread decodes.
  }
  if (started == count) done[0] = RunBand(*decodings[0], bands[0], out);
  for (unsigned i = 1; i < started; ++i) threads[i].join();
  bool whole = started == count;
  for (unsigned i = 0; i < count; ++i) {
    whole = whole && done[i];
    Libjpeg().jpeg_destroy_decompress(&decodings[i]->info);
  }
  budget.Give(rows * count);
  // The bands' reasons are not the file's: one thread decides.
  TakeRefusal();
  if (!whole) {
    budget.Give(storage);
    out.Clear();
  }
  return whole;
}

// The whole decode, in bands where that is allowed and the picture is one
// for them.
Result Decode(Source& file, Budget& budget, Picture& out, bool bands) {
  if (!Libjpeg().missing.empty()) return Refuse(Result::kUnknownFormat, "JPEG " + Libjpeg().missing);
  Layout layout;
  std::uint64_t stoppedAt = 0;
  if (!WalkMarkers(file, layout, stoppedAt)) {
    if (stoppedAt >= file.size()) {
      return Refuse(Result::kCorrupt, "truncated after " + Count(file.size()) + " bytes, before the JPEG data ends");
    }
    return Refuse(Result::kCorrupt, "damaged JPEG data (its markers, at byte " + Count(stoppedAt) + ")");
  }
  if (layout.work() > WorkAllowance(file.size())) {
    return TooMuchWork(layout.width, layout.height, file.size());
  }

  if (bands && DecodeInBands(file, layout, budget, out)) return Result::kOk;
  const std::unique_ptr<Decoding> decoding = NewDecoding(file, layout.scans);
  const Result result = Run(*decoding, budget, out);
  Libjpeg().jpeg_destroy_decompress(&decoding->info);
  return result;
}

}  // namespace

Result DecodeJpeg(Source& file, Budget& budget, Picture& out) { return Decode(file, budget, out, true); }

Result DecodeJpegOnOneThread(Source& file, Budget& budget, Picture& out) { return Decode(file, budget, out, false); }

}  // namespace picture
