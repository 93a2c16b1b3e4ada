// The processor's part of the layer's gluBuild2DMipmaps: the sizes of the
// levels, the rescale of a picture to level 0 and the halving from one level
// to the next, for 4-byte pixels in tightly packed rows, with the arithmetic
// of Mesa's GLU to the last bit, and every level made in bands or whole. No
// OpenGL here, so that it can be tested without a context (and under
// ThreadSanitizer).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace layer::mipmaps {

struct Size {
  int width;
  int height;
  friend bool operator==(const Size&, const Size&) = default;
};

// How the rescale rounds, and by which instructions. GLU rounds each product
// and then each sum where its compiler keeps them apart (x86), and a product
// and the sum it is added to in one rounding where the compiler fuses them
// (GCC does so on every processor with a fused multiply-add: arm64), so the
// layer's bytes follow the processor's GLU:
//   kSse2   x86's vector instructions, each product and sum rounded
//   kPlain  plain C++, the same roundings as kSse2 and the same bytes
//   kFused  plain C++, each product added in one rounding (std::fma)
// The halving is whole numbers only and the same under all three.
enum class Arithmetic { kSse2, kPlain, kFused };

// This processor's: the fastest that makes its GLU's bytes.
Arithmetic NativeArithmetic();
// Whether this build has it (kSse2 only on x86).
bool Available(Arithmetic kind);
// For the whole process, from the next call on; tests check each kind
// against the native one. A kind the build lacks leaves the native one.
void UseArithmetic(Arithmetic kind);
Arithmetic UsedArithmetic();

// GLU's rounding of a side: the power of two nearest to it, 3 x 2^k rounding
// up (its two top bits decide); 0 for a side of 0 or less.
std::int64_t NearestPower(std::int64_t value);

// The level after `size`: each side halved, down to 1.
Size NextLevel(Size size);

// The levels after level 0, down to 1 x 1: log2 of the longer side of a
// power-of-two level 0.
int LevelsAfter(Size level0);

// The bytes of a level of 4-byte pixels.
std::size_t Bytes(Size size);

// A few threads for one call, all joined when it is destroyed. With
// `threads` of 1 or less there are none, and every job runs on the caller's
// thread. A thread the system refuses is done without.
class Workers {
 public:
  explicit Workers(int threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The threads of the pool (0 when jobs run on the caller's thread).
  int Threads() const { return static_cast<int>(threads_.size()); }

  // Starts `job(begin, end)` over the rows [0, rows), in parts, on the
  // pool's threads, and returns at once (with no threads, runs it all first).
  void Start(int rows, std::function<void(int, int)> job);
  // Returns once the started job is done, the caller's thread helping.
  void Wait();
  // Start and Wait.
  void Run(int rows, std::function<void(int, int)> job) {
    Start(rows, std::move(job));
    Wait();
  }

 private:
  bool RunPart();
  void Serve();

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void(int, int)> job_;
  int rows_ = 0;
  int partRows_ = 1;
  int nextRow_ = 0;
  int busy_ = 0;
  bool stop_ = false;
};

// Level 0 rescaled from the picture as GLU does it (a box filter over the
// area each texel covers, in single precision, truncated): rows [begin, end)
// of `to`, written to `level` from row begin on. `from` need not be a power
// of two; `to` is.
void RescaleRows(const std::uint8_t* picture, Size from, std::uint8_t* level, Size to, int begin, int end);

// The next level from `size`: rows [begin, end) of NextLevel(size), written
// to `next` from row begin on; each texel the rounded mean of the 2 x 2 it
// covers, or, where one side is already 1, the truncated mean of the two.
void HalveRows(const std::uint8_t* level, Size size, std::uint8_t* next, int begin, int end);

// How the levels are cut into bands. The defaults are the layer's; tests
// give smaller ones, to put the bands' edges on small pictures.
struct BandSizes {
  // A level 0 of fewer bytes has every level made whole.
  std::size_t from = std::size_t{4} << 20;
  // Level 0's band: as many rows as fit in this (a power of two, 2 at least).
  std::size_t band = std::size_t{1} << 20;
  // A level of at most this many bytes is made whole, and so is each after it.
  std::size_t whole = std::size_t{256} << 10;
};

// The bands chosen for a level 0: `rows` rows of level 0 a band (0: no
// bands), and level n of `rows` >> n, for levels 1 to `bandedLevels`; the
// level after those is made whole from their bands.
struct Bands {
  int rows = 0;
  int bandedLevels = 0;
};
Bands PlanBands(Size level0, const BandSizes& sizes);

// What the levels are handed over by: rows [firstRow, firstRow + rows) of
// level `level` (of `size`), tightly packed, good until it returns.
using Take = std::function<void(int level, Size size, int firstRow, int rows, const std::uint8_t* texels)>;

// Every level of a texture made from a picture, level 0 being `to`: its
// buffers are taken on construction, so that nothing else is done where
// memory runs out.
class Levels {
 public:
  Levels(const std::uint8_t* picture, Size from, Size to, const BandSizes& sizes);
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;

  // False where a buffer could not be had.
  bool Ready() const { return ready_; }
  const Bands& bands() const { return bands_; }
  // The bytes held beside the picture.
  std::size_t HeldBytes() const;

  // Hands every level to `take`, on the caller's thread, level 0 first and
  // each level's rows in order, in bands or whole: while `take` has one, the
  // workers make what comes after it.
  void Make(Workers& workers, const Take& take);

 private:
  void MakeBands(Workers& workers, const Take& take);
  void MakeWhole(Workers& workers, const Take& take, int level, const std::uint8_t* current, std::uint8_t* into,
                 std::uint8_t* after);

  const std::uint8_t* picture_;
  Size from_;
  Size to_;
  Bands bands_;
  bool ready_ = false;
  // Each banded level's two bands (level 0's only where it is not the
  // picture), and the two whole levels the rest are made in, in turn.
  std::vector<std::unique_ptr<std::uint8_t[]>> bandBuffers_[2];
  std::unique_ptr<std::uint8_t[]> whole_[2];
  std::size_t held_ = 0;
};

// Every level of a picture after `to` is chosen for level 0, in memory, one
// thread or many: for tests and the benchmark (the layer hands each level to
// the driver as soon as it is made instead).
std::vector<std::vector<std::uint8_t>> AllLevels(const std::uint8_t* picture, Size from, Size to, int threads);

}  // namespace layer::mipmaps
