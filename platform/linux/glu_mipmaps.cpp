// The processor's part of the layer's gluBuild2DMipmaps (glu_mipmaps.h): the
// rescale and the halving in Mesa's GLU's arithmetic to the last bit, the
// workers, and the levels made in bands; no OpenGL. The compiler may fuse no
// multiply-add here (the build says -ffp-contract=off): the fused arithmetic
// fuses its own. Why each is as it is: docs/linux-layer.md, "GLU's mipmaps".
#include "platform/linux/glu_mipmaps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace layer::mipmaps {
namespace {

constexpr int kPixel = 4;

#if defined(__SSE2__)
constexpr Arithmetic kNative = Arithmetic::kSse2;
#elif defined(__FP_FAST_FMAF)
constexpr Arithmetic kNative = Arithmetic::kFused;
#else
constexpr Arithmetic kNative = Arithmetic::kPlain;
#endif

std::atomic<Arithmetic> used{kNative};

// Four channels at once: each lane is the same single-precision operation
// that GLU does for one channel, so the results are the same bits.
typedef float Channels __attribute__((vector_size(16)));

template <Arithmetic kind>
inline Channels Load(const std::uint8_t* pixel) {
#if defined(__SSE2__)
  if constexpr (kind == Arithmetic::kSse2) {
    std::int32_t word = 0;
    std::memcpy(&word, pixel, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    return Channels(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero)));
  }
#endif
  return Channels{static_cast<float>(pixel[0]), static_cast<float>(pixel[1]), static_cast<float>(pixel[2]),
                  static_cast<float>(pixel[3])};
}

// The mean truncated to bytes, as C converts a float to an integer (every
// mean is within 0 to 255 and a bit).
template <Arithmetic kind>
inline void Store(Channels mean, std::uint8_t* texel) {
#if defined(__SSE2__)
  if constexpr (kind == Arithmetic::kSse2) {
    __m128i whole = _mm_cvttps_epi32(__m128(mean));
    whole = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
    const std::int32_t word = _mm_cvtsi128_si32(whole);
    std::memcpy(texel, &word, sizeof word);
    return;
  }
#endif
  for (int k = 0; k < kPixel; ++k) texel[k] = static_cast<std::uint8_t>(static_cast<int>(mean[k]));
}

// sum + value x weight: the product rounded and then the sum, or (fused)
// both in one rounding.
template <Arithmetic kind>
inline Channels AddProduct(Channels sum, Channels value, float weight) {
  if constexpr (kind == Arithmetic::kFused) {
    Channels result;
    for (int k = 0; k < kPixel; ++k) result[k] = std::fma(value[k], weight, sum[k]);
    return result;
  } else {
    return sum + value * weight;
  }
}

// One texel's box along a side: from `low` + `lowPart` to `high` + `highPart`
// (whole pixels and a fraction of the next).
struct Span {
  int low;
  float lowPart;
  int high;
  float highPart;
};

// Every texel's box along a side of `in` pixels rescaled to `out` texels, by
// GLU's walk; `clampHigh` keeps `high` inside the picture (GLU does so for
// rows, not for columns).
std::vector<Span> Spans(int in, int out, bool clampHigh) {
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const int whole = static_cast<int>(std::floor(static_cast<double>(ratio)));
  const float part = ratio - static_cast<float>(whole);
  std::vector<Span> spans(static_cast<std::size_t>(out));
  int low = 0;
  float lowPart = 0.0f;
  int high = whole;
  float highPart = part;
  for (Span& span : spans) {
    if (clampHigh && high >= in) high = in - 1;
    span = {low, lowPart, high, highPart};
    low = high;
    lowPart = highPart;
    high += whole;
    highPart += part;
    if (highPart > 1.0f) {
      highPart = static_cast<float>(static_cast<double>(highPart) - 1.0);
      ++high;
    }
  }
  return spans;
}

}  // namespace

Arithmetic NativeArithmetic() { return kNative; }

bool Available(Arithmetic kind) {
#if defined(__SSE2__)
  constexpr bool sse2 = true;
#else
  constexpr bool sse2 = false;
#endif
  return kind != Arithmetic::kSse2 || sse2;
}

void UseArithmetic(Arithmetic kind) { used.store(Available(kind) ? kind : kNative, std::memory_order_relaxed); }

Arithmetic UsedArithmetic() { return used.load(std::memory_order_relaxed); }

std::int64_t NearestPower(std::int64_t value) {
  if (value <= 0) return 0;
  std::int64_t power = 1;
  while (value > 1) {
    if (value == 3) return power * 4;
    value >>= 1;
    power *= 2;
  }
  return power;
}

Size NextLevel(Size size) { return {std::max(1, size.width / 2), std::max(1, size.height / 2)}; }

int LevelsAfter(Size level0) {
  int levels = 0;
  for (int side = std::max(level0.width, level0.height); side > 1; side >>= 1) ++levels;
  return levels;
}

std::size_t Bytes(Size size) {
  return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * kPixel;
}

Workers::Workers(int threads) {
  for (int i = 0; i < threads && threads > 1; ++i) {
    try {
      threads_.emplace_back(&Workers::Serve, this);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

Workers::~Workers() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Workers::Start(int rows, std::function<void(int, int)> job) {
  if (threads_.empty()) {
    job(0, rows);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    job_ = std::move(job);
    rows_ = rows;
    nextRow_ = 0;
    // A few parts a thread, so that a slow thread holds up little.
    partRows_ = std::max(1, rows / (4 * (Threads() + 1)));
  }
  // One thread woken here, and each thread that takes a part wakes another
  // while parts are left: the caller, who may have the driver's work to do
  // next, pays for one wake, not for every thread's.
  wake_.notify_one();
}

bool Workers::RunPart() {
  int begin = 0;
  int end = 0;
  bool more = false;
  {
    const std::lock_guard lock(mutex_);
    if (nextRow_ >= rows_) return false;
    begin = nextRow_;
    end = std::min(rows_, begin + partRows_);
    nextRow_ = end;
    more = end < rows_;
    ++busy_;
  }
  if (more) wake_.notify_one();
  // job_ stays as it is until every part is done (Start waits for Wait).
  job_(begin, end);
  bool last = false;
  {
    const std::lock_guard lock(mutex_);
    last = --busy_ == 0 && nextRow_ >= rows_;
  }
  if (last) done_.notify_all();
  return true;
}

void Workers::Wait() {
  if (threads_.empty()) return;
  while (RunPart()) {
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return busy_ == 0 && nextRow_ >= rows_; });
}

void Workers::Serve() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || nextRow_ < rows_; });
      if (stop_) return;
    }
    RunPart();
  }
}

namespace {

template <Arithmetic kind>
void RescaleRowsAs(const std::uint8_t* picture, Size from, std::uint8_t* level, Size to, int begin, int end) {
  const std::vector<Span> columns = Spans(from.width, to.width, false);
  const std::vector<Span> rows = Spans(from.height, to.height, true);
  const float area = (static_cast<float>(from.width) / static_cast<float>(to.width)) *
                     (static_cast<float>(from.height) / static_cast<float>(to.height));
  const std::size_t stride = static_cast<std::size_t>(from.width) * kPixel;
  // GLU reads a box's pixels from the row's start by column, and a box
  // may end past the row: on a side not a multiple of its float's step
  // (above 2^24), the float's ratio takes the last texels' boxes a pixel
  // beyond the last, which GLU reads whole from the next row; and a box
  // ending on the row's end reads one more pixel with a weight of 0. So
  // pixels are read as GLU reads them, across rows, except past the
  // picture's last pixel, where GLU reads memory that is not the picture's
  // (with a weight of 0, or on the sides above): the last pixel is read
  // instead.
  const std::uint8_t* const lastPixel = picture + Bytes(from) - kPixel;
  const auto read = [lastPixel](const std::uint8_t* pixel) {
    return Load<kind>(pixel <= lastPixel ? pixel : lastPixel);
  };

  for (int i = begin; i < end; ++i) {
    const Span& y = rows[static_cast<std::size_t>(i)];
    const std::uint8_t* const first = picture + static_cast<std::size_t>(y.low) * stride;
    const std::uint8_t* const last = picture + static_cast<std::size_t>(y.high) * stride;
    const bool yBox = y.high > y.low;
    std::uint8_t* out = level + static_cast<std::size_t>(i - begin) * static_cast<std::size_t>(to.width) * kPixel;
    for (std::size_t j = 0; j < columns.size(); ++j, out += kPixel) {
      const Span& x = columns[j];
      const std::size_t left = static_cast<std::size_t>(x.low) * kPixel;
      const std::size_t high = static_cast<std::size_t>(x.high) * kPixel;
      Channels sum = {0.0f, 0.0f, 0.0f, 0.0f};
      const float leftPart = 1.0f - x.lowPart;
      if (yBox && x.high > x.low) {
        // The first row and the last, each from its left pixel to its right.
        float rowPart = 1.0f - y.lowPart;
        sum = AddProduct<kind>(sum, read(first + left), (rowPart * leftPart));
        for (std::size_t l = left + kPixel; l < high; l += kPixel)
          sum = AddProduct<kind>(sum, read(first + l), rowPart);
        sum = AddProduct<kind>(sum, read(first + high), (rowPart * x.highPart));
        rowPart = y.highPart;
        sum = AddProduct<kind>(sum, read(last + left), (rowPart * leftPart));
        for (std::size_t l = left + kPixel; l < high; l += kPixel) sum = AddProduct<kind>(sum, read(last + l), rowPart);
        sum = AddProduct<kind>(sum, read(last + high), (rowPart * x.highPart));
        // The rows between: their left and right pixels, as one sum each.
        for (const std::uint8_t* line = first + stride; line < last; line += stride) {
          sum += AddProduct<kind>(read(line + high) * x.highPart, read(line + left), leftPart);
        }
        // The inside, whole pixels.
        for (const std::uint8_t* line = first + stride; line < last; line += stride) {
          for (std::size_t l = left + kPixel; l < high; l += kPixel) sum += read(line + l);
        }
      } else if (yBox) {
        // One column, several rows.
        const float columnPart = x.highPart - x.lowPart;
        sum = AddProduct<kind>(sum, read(first + left), ((1.0f - y.lowPart) * columnPart));
        for (const std::uint8_t* line = first + stride; line < last; line += stride) {
          sum = AddProduct<kind>(sum, read(line + left), columnPart);
        }
        sum = AddProduct<kind>(sum, read(last + left), (columnPart * y.highPart));
      } else if (x.high > x.low) {
        // One row, several columns.
        const float rowPart = y.highPart - y.lowPart;
        sum = AddProduct<kind>(sum, read(first + left), (leftPart * rowPart));
        for (std::size_t l = left + kPixel; l < high; l += kPixel)
          sum = AddProduct<kind>(sum, read(first + l), rowPart);
        sum = AddProduct<kind>(sum, read(first + high), (rowPart * x.highPart));
      } else {
        sum = AddProduct<kind>(sum, read(first + left), ((y.highPart - y.lowPart) * (x.highPart - x.lowPart)));
      }
      Store<kind>(sum / area, out);
    }
  }
}

template <Arithmetic kind>
void HalveRowsAs(const std::uint8_t* level, Size size, std::uint8_t* next, int begin, int end) {
  const Size half = NextLevel(size);
  const std::size_t stride = static_cast<std::size_t>(size.width) * kPixel;
  const std::size_t halfStride = static_cast<std::size_t>(half.width) * kPixel;
  if (size.height == 1) {
    // One row: the truncated mean of each pair.
    for (std::size_t b = 0; b < halfStride; ++b) {
      const std::size_t at = (b / kPixel) * 2 * kPixel + b % kPixel;
      next[b] = static_cast<std::uint8_t>((level[at] + level[at + kPixel]) / 2);
    }
    return;
  }
  if (size.width == 1) {
    // One column: the same down it.
    for (int i = begin; i < end; ++i) {
      const std::uint8_t* top = level + static_cast<std::size_t>(2 * i) * stride;
      for (int k = 0; k < kPixel; ++k) {
        next[static_cast<std::size_t>(i - begin) * kPixel + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>((top[k] + top[stride + static_cast<std::size_t>(k)]) / 2);
      }
    }
    return;
  }
  for (int i = begin; i < end; ++i) {
    const std::uint8_t* top = level + static_cast<std::size_t>(2 * i) * stride;
    const std::uint8_t* bottom = top + stride;
    std::uint8_t* out = next + static_cast<std::size_t>(i - begin) * halfStride;
    std::size_t b = 0;
#if defined(__SSE2__)
    if constexpr (kind == Arithmetic::kSse2) {
      // Four texels at a time: the two rows' pixels added in 16 bits, then
      // each pair of neighbours, + 2, / 4.
      const __m128i zero = _mm_setzero_si128();
      const __m128i two = _mm_set1_epi16(2);
      for (; b + 16 <= halfStride; b += 16) {
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * b));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * b + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * b));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * b + 16));
        const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(t0, zero), _mm_unpacklo_epi8(b0, zero));
        const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(t0, zero), _mm_unpackhi_epi8(b0, zero));
        const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(t1, zero), _mm_unpacklo_epi8(b1, zero));
        const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(t1, zero), _mm_unpackhi_epi8(b1, zero));
        const __m128i h01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
        const __m128i h23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
        const __m128i m01 = _mm_srli_epi16(_mm_add_epi16(h01, two), 2);
        const __m128i m23 = _mm_srli_epi16(_mm_add_epi16(h23, two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), _mm_packus_epi16(m01, m23));
      }
    }
#endif
    for (; b < halfStride; ++b) {
      const std::size_t at = (b / kPixel) * 2 * kPixel + b % kPixel;
      out[b] = static_cast<std::uint8_t>((top[at] + top[at + kPixel] + bottom[at] + bottom[at + kPixel] + 2) / 4);
    }
  }
}

}  // namespace

void RescaleRows(const std::uint8_t* picture, Size from, std::uint8_t* level, Size to, int begin, int end) {
  switch (UsedArithmetic()) {
    case Arithmetic::kSse2:
      return RescaleRowsAs<Arithmetic::kSse2>(picture, from, level, to, begin, end);
    case Arithmetic::kFused:
      return RescaleRowsAs<Arithmetic::kFused>(picture, from, level, to, begin, end);
    case Arithmetic::kPlain:
      break;
  }
  RescaleRowsAs<Arithmetic::kPlain>(picture, from, level, to, begin, end);
}

void HalveRows(const std::uint8_t* level, Size size, std::uint8_t* next, int begin, int end) {
  // Whole numbers only: the fused arithmetic halves as the plain one does.
  if (UsedArithmetic() == Arithmetic::kSse2) return HalveRowsAs<Arithmetic::kSse2>(level, size, next, begin, end);
  HalveRowsAs<Arithmetic::kPlain>(level, size, next, begin, end);
}

namespace {

// Rows [begin, end) of level 0, made from the picture into `out` (row begin
// first).
void Level0Rows(const std::uint8_t* picture, Size from, Size to, int begin, int end, std::uint8_t* out) {
  if (from.width == 2 * to.width && from.height == 2 * to.height) {
    HalveRows(picture, from, out, begin, end);
  } else {
    RescaleRows(picture, from, out, to, begin, end);
  }
}

std::uint8_t* RowOf(std::uint8_t* level, Size size, int row) {
  return level + static_cast<std::size_t>(row) * static_cast<std::size_t>(size.width) * kPixel;
}

}  // namespace

namespace {

// Level 0 made whole from the picture.
void MakeLevel0(const std::uint8_t* picture, Size from, std::uint8_t* level, Size to, Workers& workers) {
  workers.Run(to.height,
              [=](int begin, int end) { Level0Rows(picture, from, to, begin, end, RowOf(level, to, begin)); });
}

// Levels smaller than this are halved on the calling thread: handing them
// out costs more than it saves.
constexpr std::size_t kSmallLevel = 64 * 1024;

Size LevelSize(Size level0, int level) {
  Size size = level0;
  for (int n = 0; n < level; ++n) size = NextLevel(size);
  return size;
}

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t bytes, std::size_t& held) {
  held += bytes;
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

}  // namespace

Bands PlanBands(Size level0, const BandSizes& sizes) {
  Bands bands;
  if (Bytes(level0) < sizes.from || level0.height < 4) return bands;
  // Two bands at least, else level 0 is one band: whole.
  int rows = 2;
  while (rows * 2 <= level0.height / 2 && Bytes({level0.width, rows * 2}) <= sizes.band) rows *= 2;
  // Level n's bands are rows >> n rows, two at least, so that they halve
  // into the next level's; and its whole bytes more than sizes.whole.
  int banded = 0;
  Size size = NextLevel(level0);
  while ((rows >> (banded + 1)) >= 2 && Bytes(size) > sizes.whole) {
    ++banded;
    size = NextLevel(size);
  }
  bands.rows = rows;
  bands.bandedLevels = banded;
  return bands;
}

Levels::Levels(const std::uint8_t* picture, Size from, Size to, const BandSizes& sizes)
    : picture_(picture), from_(from), to_(to), bands_(PlanBands(to, sizes)) {
  const int levels = LevelsAfter(to);
  const bool pictureIsLevel0 = from == to;
  // The first level made whole, and the one after it, in the two whole
  // buffers: where level 0 is the picture and there are no bands, level 1
  // and 2.
  const int firstWhole = bands_.rows > 0 ? bands_.bandedLevels + 1 : pictureIsLevel0 ? 1 : 0;
  for (int n = 0; n < 2; ++n) {
    if (firstWhole + n <= levels && !(whole_[n] = Allocate(Bytes(LevelSize(to, firstWhole + n)), held_))) return;
  }
  if (bands_.rows > 0) {
    for (auto& buffers : bandBuffers_) buffers.resize(static_cast<std::size_t>(bands_.bandedLevels) + 1);
    for (int n = pictureIsLevel0 ? 1 : 0; n <= bands_.bandedLevels; ++n) {
      const Size band{LevelSize(to, n).width, bands_.rows >> n};
      for (auto& buffers : bandBuffers_) {
        if (!(buffers[static_cast<std::size_t>(n)] = Allocate(Bytes(band), held_))) return;
      }
    }
  }
  ready_ = true;
}

std::size_t Levels::HeldBytes() const { return held_; }

void Levels::Make(Workers& workers, const Take& take) {
  if (bands_.rows > 0) {
    MakeBands(workers, take);
    MakeWhole(workers, take, bands_.bandedLevels + 1, whole_[0].get(), whole_[1].get(), whole_[0].get());
  } else if (from_ == to_) {
    MakeWhole(workers, take, 0, picture_, whole_[0].get(), whole_[1].get());
  } else {
    MakeLevel0(picture_, from_, whole_[0].get(), to_, workers);
    MakeWhole(workers, take, 0, whole_[0].get(), whole_[1].get(), whole_[0].get());
  }
}

// Level `level`, whole in `current`, and every level after it, each made
// into `into` by the workers while `take` has the one before; `into` and
// `after` take turns.
void Levels::MakeWhole(Workers& workers, const Take& take, int level, const std::uint8_t* current, std::uint8_t* into,
                       std::uint8_t* after) {
  const int levels = LevelsAfter(to_);
  Size size = LevelSize(to_, level);
  for (;; ++level) {
    const bool more = level < levels;
    const Size next = NextLevel(size);
    if (more) {
      if (Bytes(next) < kSmallLevel) {
        HalveRows(current, size, into, 0, next.height);
      } else {
        workers.Start(next.height, [current, size, next, into](int begin, int end) {
          HalveRows(current, size, into + Bytes({next.width, begin}), begin, end);
        });
      }
    }
    take(level, size, 0, size.height, current);
    if (!more) break;
    workers.Wait();
    current = into;
    std::swap(into, after);
    size = next;
  }
}

// Level 0 and the banded levels, band by band, as a cascade: band j of
// level n is halved from band j of level n - 1 in the step after that one
// was made, and handed over in the step after its own; the last banded
// level's bands are halved into the first whole level. Each step the
// workers make one band of every level still under way while `take` has
// the bands of the step before, so each level needs two bands.
void Levels::MakeBands(Workers& workers, const Take& take) {
  const int last = bands_.bandedLevels;
  const int count = to_.height / bands_.rows;
  // Where level 0 is the picture its bands are there from the start.
  const int skip = from_ == to_ ? 1 : 0;
  std::vector<Size> sizes;
  for (int n = 0; n <= last + 1; ++n) sizes.push_back(LevelSize(to_, n));
  const auto rowsOf = [this](int n) { return bands_.rows >> n; };
  const auto band = [this](int n, int j) { return bandBuffers_[j % 2][static_cast<std::size_t>(n)].get(); };
  const auto made = [&](int n, int j) -> const std::uint8_t* {
    return n == 0 && skip == 1 ? picture_ + Bytes({to_.width, j * bands_.rows}) : band(n, j);
  };
  // Band j of level n is made in step j + n - skip (level last + 1: the
  // first whole level's rows, one step after level last's band).
  const auto bandAt = [&](int n, int step) { return step - (n - skip); };

  struct Part {
    int level;
    int band;
    int rows;
  };
  std::vector<Part> parts;
  const int steps = count + last + 1 - skip;
  for (int step = 0; step < steps; ++step) {
    parts.clear();
    int rows = 0;
    for (int n = skip; n <= last + 1; ++n) {
      const int j = bandAt(n, step);
      if (j < 0 || j >= count) continue;
      const int partRows = n <= last ? rowsOf(n) : rowsOf(last) / 2;
      parts.push_back({n, j, partRows});
      rows += partRows;
    }
    if (rows > 0) {
      workers.Start(rows, [&, this](int begin, int end) {
        int at = 0;
        for (const Part& part : parts) {
          const int first = std::max(begin, at) - at;
          const int stop = std::min(end, at + part.rows) - at;
          at += part.rows;
          if (first >= stop) continue;
          const int n = part.level;
          if (n == 0) {
            const int top = part.band * bands_.rows;
            Level0Rows(picture_, from_, to_, top + first, top + stop, RowOf(band(0, part.band), to_, first));
          } else {
            const Size from{sizes[static_cast<std::size_t>(n - 1)].width, rowsOf(n - 1)};
            std::uint8_t* into =
                n <= last ? RowOf(band(n, part.band), sizes[static_cast<std::size_t>(n)], first)
                          : RowOf(whole_[0].get(), sizes[static_cast<std::size_t>(n)], part.band * part.rows + first);
            HalveRows(made(n - 1, part.band), from, into, first, stop);
          }
        }
      });
    }
    for (int n = 0; n <= last; ++n) {
      const int j = bandAt(n, step - 1);
      if (j >= 0 && j < count) take(n, sizes[static_cast<std::size_t>(n)], j * rowsOf(n), rowsOf(n), made(n, j));
    }
    if (rows > 0) workers.Wait();
  }
}

std::vector<std::vector<std::uint8_t>> AllLevels(const std::uint8_t* picture, Size from, Size to, int threads) {
  Workers workers(threads);
  std::vector<std::vector<std::uint8_t>> levels;
  levels.emplace_back(Bytes(to));
  if (from == to) {
    std::memcpy(levels.back().data(), picture, Bytes(to));
  } else {
    MakeLevel0(picture, from, levels.back().data(), to, workers);
  }
  Size size = to;
  for (int n = LevelsAfter(to); n > 0; --n) {
    const Size next = NextLevel(size);
    std::vector<std::uint8_t> made(Bytes(next));
    const std::uint8_t* source = levels.back().data();
    workers.Run(next.height,
                [&](int begin, int end) { HalveRows(source, size, RowOf(made.data(), next, begin), begin, end); });
    levels.push_back(std::move(made));
    size = next;
  }
  return levels;
}

}  // namespace layer::mipmaps
