// The processor's part of the layer's gluBuild2DMipmaps, without OpenGL: the
// same levels on one thread as on many (this file is also built under
// ThreadSanitizer), and the arithmetic where GLU's rules show by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glu_mipmaps.h"

namespace {

using layer::mipmaps::Size;
using Pixels = std::vector<std::uint8_t>;

Pixels RandomPicture(std::mt19937& random, Size size) {
  Pixels picture(layer::mipmaps::Bytes(size));
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::uint8_t& value : picture) value = static_cast<std::uint8_t>(byte(random));
  return picture;
}

Size Level0(Size picture) {
  return {static_cast<int>(layer::mipmaps::NearestPower(picture.width)),
          static_cast<int>(layer::mipmaps::NearestPower(picture.height))};
}

TEST(MipmapSizes, AreGlusPowersOfTwoAndHalvings) {
  EXPECT_EQ(layer::mipmaps::NearestPower(1), 1);
  EXPECT_EQ(layer::mipmaps::NearestPower(3), 4);
  EXPECT_EQ(layer::mipmaps::NearestPower(5), 4);
  EXPECT_EQ(layer::mipmaps::NearestPower(6000), 4096);
  EXPECT_EQ(layer::mipmaps::NearestPower(4000), 4096);
  EXPECT_EQ(layer::mipmaps::NearestPower(6143), 4096);
  EXPECT_EQ(layer::mipmaps::NearestPower(6144), 8192);  // 3 x 2^11 rounds up
  EXPECT_EQ(layer::mipmaps::NearestPower(0), 0);
  EXPECT_EQ(layer::mipmaps::LevelsAfter({1, 1}), 0);
  EXPECT_EQ(layer::mipmaps::LevelsAfter({4096, 4096}), 12);
  EXPECT_EQ(layer::mipmaps::LevelsAfter({1024, 1}), 10);
  EXPECT_EQ(layer::mipmaps::NextLevel({8, 1}), (Size{4, 1}));
  EXPECT_EQ(layer::mipmaps::NextLevel({1, 2}), (Size{1, 1}));
}

TEST(MipmapArithmetic, IsGlus) {
  // Halving: the rounded mean of four, or the truncated mean of two where a
  // side is 1.
  const Pixels square = {0, 1, 2, 255, 1, 1, 2, 255, 0, 1, 3, 255, 1, 0, 3, 255};
  Pixels out(4);
  layer::mipmaps::HalveRows(square.data(), {2, 2}, out.data(), 0, 1);
  EXPECT_EQ(out, (Pixels{1, 1, 3, 255}));  // (2 + 2) / 4 = 0.5 rounds up; (3 + 2) / 4 = 1.25 down
  layer::mipmaps::HalveRows(square.data(), {2, 1}, out.data(), 0, 1);
  EXPECT_EQ(out, (Pixels{0, 1, 2, 255}));  // (0 + 1) / 2 truncated
  layer::mipmaps::HalveRows(square.data(), {1, 2}, out.data(), 0, 1);
  EXPECT_EQ(out, (Pixels{0, 1, 2, 255}));

  // The rescale truncates the mean: a 3 x 3 picture of 255 stretched to
  // 4 x 4 keeps 255 where each texel's weights add up to its area exactly.
  const Pixels white(3 * 3 * 4, 255);
  Pixels stretched(4 * 4 * 4);
  layer::mipmaps::RescaleRows(white.data(), {3, 3}, stretched.data(), {4, 4}, 0, 4);
  EXPECT_EQ(stretched, Pixels(4 * 4 * 4, 255));
  // 5 x 3 to 4 x 4 (1.25 columns and 0.75 rows a texel): the first texel
  // is 1 x 0.75 of pixel (0, 0) and 0.25 x 0.75 of pixel (1, 0), over 0.9375.
  Pixels ramp(5 * 3 * 4, 0);
  for (std::size_t x = 0; x < 5; ++x) ramp[x * 4] = static_cast<std::uint8_t>(50 * x);  // first row, blue
  layer::mipmaps::RescaleRows(ramp.data(), {5, 3}, stretched.data(), {4, 4}, 0, 4);
  EXPECT_EQ(stretched[0], 10);  // (0 x 0.75 + 50 x 0.1875) / 0.9375

  // Where a side's ratio is exactly 1, GLU's last row of texels weighs
  // nothing: 300 x 256 to 256 x 256 leaves that row 0, and so does a single
  // row of any width that is no power of two.
  const Pixels grey(300 * 256 * 4, 200);
  Pixels level(256 * 256 * 4);
  layer::mipmaps::RescaleRows(grey.data(), {300, 256}, level.data(), {256, 256}, 0, 256);
  EXPECT_EQ(level[0], 200);
  EXPECT_EQ(level[255 * 256 * 4 - 1], 200);
  EXPECT_EQ(level[255 * 256 * 4], 0);
  const Pixels row(3 * 4, 255);
  Pixels wider(4 * 4);
  layer::mipmaps::RescaleRows(row.data(), {3, 1}, wider.data(), {4, 1}, 0, 1);
  EXPECT_EQ(wider, Pixels(4 * 4, 0));
}

TEST(MipmapArithmetic, PlainIsTheVectorInstructionsByteForByte) {
  // The plain C++ arithmetic that processors without SSE2 run gives the
  // bytes of x86's SSE2: pictures rescaled up and down, halved, with odd
  // widths (the vector halving's tail), one row and one column.
  using layer::mipmaps::Arithmetic;
  if (!layer::mipmaps::Available(Arithmetic::kSse2)) GTEST_SKIP() << "no SSE2 on this processor";
  std::mt19937 random(17);
  const Size pictures[] = {{1, 1}, {3, 1}, {1, 5}, {5, 3}, {9, 7}, {300, 200}, {1023, 769}, {1500, 1000}, {1024, 512}};
  for (const Size picture : pictures) {
    const Pixels pixels = RandomPicture(random, picture);
    const Size level0 = Level0(picture);
    layer::mipmaps::UseArithmetic(Arithmetic::kSse2);
    const auto vector = layer::mipmaps::AllLevels(pixels.data(), picture, level0, 1);
    layer::mipmaps::UseArithmetic(Arithmetic::kPlain);
    const auto plain = layer::mipmaps::AllLevels(pixels.data(), picture, level0, 1);
    layer::mipmaps::UseArithmetic(layer::mipmaps::NativeArithmetic());
    EXPECT_EQ(plain, vector) << picture.width << " x " << picture.height;
  }
  // Odd level widths for the halving alone: 2 x 18 texels of a 36 x 2 level.
  const Pixels level = RandomPicture(random, {38, 2});
  Pixels vector(19 * 4), plain(19 * 4);
  layer::mipmaps::UseArithmetic(Arithmetic::kSse2);
  layer::mipmaps::HalveRows(level.data(), {38, 2}, vector.data(), 0, 1);
  layer::mipmaps::UseArithmetic(Arithmetic::kPlain);
  layer::mipmaps::HalveRows(level.data(), {38, 2}, plain.data(), 0, 1);
  layer::mipmaps::UseArithmetic(layer::mipmaps::NativeArithmetic());
  EXPECT_EQ(plain, vector);
}

TEST(MipmapThreads, MakeTheSameLevelsAsOneThread) {
  std::mt19937 random(11);
  const Size pictures[] = {{1, 1},     {7, 1},    {1, 9},      {5, 3},       {300, 200},
                           {640, 480}, {1000, 1}, {1024, 768}, {2048, 2048}, {1500, 3000}};
  for (const Size picture : pictures) {
    const Pixels pixels = RandomPicture(random, picture);
    const auto one = layer::mipmaps::AllLevels(pixels.data(), picture, Level0(picture), 1);
    for (const int threads : {2, 5, 8}) {
      EXPECT_EQ(layer::mipmaps::AllLevels(pixels.data(), picture, Level0(picture), threads), one)
          << picture.width << " x " << picture.height << ", " << threads << " threads";
    }
  }
}

// Every level as Levels hands them over, each level put together from its
// bands; every row must come once, in order.
std::vector<Pixels> Handed(const Pixels& picture, Size from, Size to, const layer::mipmaps::BandSizes& sizes,
                           int threads, layer::mipmaps::Bands* bands = nullptr) {
  layer::mipmaps::Levels levels(picture.data(), from, to, sizes);
  EXPECT_TRUE(levels.Ready());
  if (bands != nullptr) *bands = levels.bands();
  std::vector<Pixels> made;
  std::vector<int> nextRow;
  layer::mipmaps::Workers workers(threads);
  levels.Make(workers, [&](int level, Size size, int firstRow, int rows, const std::uint8_t* texels) {
    const auto n = static_cast<std::size_t>(level);
    if (n == made.size()) {
      made.emplace_back(layer::mipmaps::Bytes(size));
      nextRow.push_back(0);
    }
    ASSERT_LT(n, made.size()) << "level " << level << " before the one above it";
    ASSERT_EQ(made[n].size(), layer::mipmaps::Bytes(size)) << "level " << level;
    ASSERT_EQ(firstRow, nextRow[n]) << "level " << level;
    ASSERT_LE(firstRow + rows, size.height) << "level " << level;
    nextRow[n] = firstRow + rows;
    std::copy_n(texels, layer::mipmaps::Bytes({size.width, rows}),
                made[n].begin() + static_cast<std::ptrdiff_t>(layer::mipmaps::Bytes({size.width, firstRow})));
  });
  for (std::size_t n = 0; n < made.size(); ++n) {
    EXPECT_EQ(nextRow[n], static_cast<int>(made[n].size() / 4 / static_cast<std::size_t>(std::max(1, to.width >> n))))
        << "level " << n << " not handed over to its last row";
  }
  return made;
}

TEST(MipmapBands, HandOverTheLevelsMadeWhole) {
  // Level 0 and the levels after it in bands, each band halved into the
  // next level's as soon as it is made; the level after the last banded one
  // made whole from its bands. Bands small enough to put their edges on
  // small pictures: two rows a band, one band a level ending half-way, the
  // last banded level one column wide, a picture rescaled to level 0, one
  // exactly twice level 0, and one that is level 0.
  std::mt19937 random(13);
  using layer::mipmaps::BandSizes;
  struct Case {
    Size picture, level0;
    BandSizes sizes;
    int rows, bandedLevels;  // the bands these sizes give
  };
  const Case cases[] = {
      {{1500, 1000}, {2048, 1024}, {}, 128, 2},         {{4096, 4096}, {4096, 4096}, {}, 64, 3},
      {{6000, 4000}, {4096, 4096}, {}, 64, 3},          {{1024, 512}, {512, 256}, {0, 2 * 512 * 4, 1 << 20}, 2, 0},
      {{64, 64}, {64, 64}, {0, 2 * 64 * 4, 4}, 2, 0},   {{64, 64}, {64, 64}, {0, 8 * 64 * 4, 4}, 8, 2},
      {{37, 61}, {32, 64}, {0, 32 * 32 * 4, 4}, 32, 4}, {{8, 64}, {8, 64}, {0, 32 * 8 * 4, 4}, 32, 4},
      {{300, 7}, {256, 8}, {0, 4 * 256 * 4, 4}, 4, 1},  {{4097, 3}, {4096, 4}, {0, 4096 * 4 * 4, 4}, 2, 0},
  };
  for (const Case& c : cases) {
    const Pixels pixels = RandomPicture(random, c.picture);
    const auto whole = layer::mipmaps::AllLevels(pixels.data(), c.picture, c.level0, 1);
    for (const int threads : {1, 6}) {
      SCOPED_TRACE(std::to_string(c.picture.width) + " x " + std::to_string(c.picture.height) + ", " +
                   std::to_string(threads) + " threads");
      layer::mipmaps::Bands bands;
      const auto made = Handed(pixels, c.picture, c.level0, c.sizes, threads, &bands);
      EXPECT_EQ(bands.rows, c.rows);
      EXPECT_EQ(bands.bandedLevels, c.bandedLevels);
      ASSERT_EQ(made.size(), whole.size());
      for (std::size_t n = 0; n < made.size(); ++n) EXPECT_EQ(made[n], whole[n]) << "level " << n;
    }
  }
}

TEST(MipmapBands, HoldAFewBandsBesideThePicture) {
  // The picture of level 0's size, and a photograph rescaled to it: beside
  // the picture, the layer holds a few bands and the small levels, never a
  // whole large level.
  using layer::mipmaps::Levels;
  const Pixels picture(layer::mipmaps::Bytes({6000, 4000}), 0);
  const Levels same(picture.data(), {4096, 4096}, {4096, 4096}, {});
  const Levels rescaled(picture.data(), {6000, 4000}, {4096, 4096}, {});
  ASSERT_TRUE(same.Ready());
  ASSERT_TRUE(rescaled.Ready());
  EXPECT_LE(same.HeldBytes(), std::size_t{1} << 20);
  EXPECT_LE(rescaled.HeldBytes(), std::size_t{3} << 20);
  // Below the bands' threshold: level 0 made whole, as before.
  const Levels small(picture.data(), {300, 200}, {256, 256}, {});
  EXPECT_EQ(small.bands().rows, 0);
  EXPECT_EQ(small.HeldBytes(), layer::mipmaps::Bytes({256, 256}) + layer::mipmaps::Bytes({128, 128}));
}

TEST(MipmapThreads, APoolRunsEveryRowOnceJobAfterJob) {
  layer::mipmaps::Workers workers(6);
  for (int job = 0; job < 200; ++job) {
    const int rows = 1 + job * 7 % 97;
    std::vector<int> done(static_cast<std::size_t>(rows), 0);
    workers.Start(rows, [&](int begin, int end) {
      for (int row = begin; row < end; ++row) ++done[static_cast<std::size_t>(row)];
    });
    workers.Wait();
    EXPECT_EQ(done, std::vector<int>(static_cast<std::size_t>(rows), 1)) << "job " << job;
  }
}

TEST(MipmapThreads, AJobIsSharedByThePoolsThreads) {
  // The caller wakes one thread and each thread that takes a part wakes
  // another: parts that each take a while (2 ms) must reach most of the
  // threads, not only the first woken and the caller.
  layer::mipmaps::Workers workers(6);
  // Every thread asleep first, as between the steps of a call (a thread
  // just started finds the job without being woken).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::mutex mutex;
  std::set<std::thread::id> ran;
  workers.Run(56, [&](int, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::lock_guard lock(mutex);
    ran.insert(std::this_thread::get_id());
  });
  EXPECT_GE(ran.size(), 4u) << "of the pool's 6 threads and the caller";
}

}  // namespace
