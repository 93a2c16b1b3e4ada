// The processor's part of the layer's gluBuild2DMipmaps: the sizes of the
// levels, the rescale of a picture to level 0 and the halving from one level
// to the next, for 4-byte pixels in tightly packed rows, with the arithmetic
// of Mesa's GLU to the last bit. No OpenGL here, so that it can be tested
// without a context (and under ThreadSanitizer).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Level 0 from the picture on `workers`: the rescale, or, where the picture
// is exactly twice level 0 each way, the halving (as GLU takes it then).
void MakeLevel0(const std::uint8_t* picture, Size from, std::uint8_t* level, Size to, Workers& workers);

// Level 0 made strip by strip, `stripRows` rows each (even, and dividing
// to.height), into the two `strips` of that many rows in turn: while
// `take(first row, rows, strip)` has one strip, on the caller's thread, the
// workers make the next and halve this one into `level1` (which is complete
// on return).
void MakeLevel0InStrips(const std::uint8_t* picture, Size from, Size to, int stripRows, std::uint8_t* const strips[2],
                        std::uint8_t* level1, Workers& workers,
                        const std::function<void(int firstRow, int rows, const std::uint8_t* strip)>& take);

// Every level of a picture after `to` is chosen for level 0, in memory, one
// thread or many: for tests and the benchmark (the layer hands each level to
// the driver as soon as it is made instead).
std::vector<std::vector<std::uint8_t>> AllLevels(const std::uint8_t* picture, Size from, Size to, int threads);

}  // namespace layer::mipmaps
