// The decoders' and the GDI+ layer's own threads, built under
// ThreadSanitizer (and in the plain build): the plain PNG path's storage
// made resident on another thread while the file is read, the JPEG bands,
// and a disposed bitmap's storage released on a thread of its own, joined by
// the next release, by shutdown and at the end of the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "encoders.h"
#include "picture.h"
#include "platform.h"

// In the plain build, the threads started are counted (the sanitizers
// start threads of their own through the same call).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif
#ifndef SANITIZED
#define COUNTS_THREADS 1
std::atomic<int> threadsStarted{0};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  ++threadsStarted;
  return create(thread, attributes, start, argument);
}
#endif

namespace {

using Decoder = picture::Result (*)(picture::Source&, picture::Budget&, picture::Picture&);

std::vector<std::uint8_t> DecodeWith(const std::vector<std::uint8_t>& file, Decoder decoder) {
  picture::MemorySource source(file);
  picture::Budget budget;
  picture::Picture out;
  EXPECT_EQ(decoder(source, budget, out), picture::Result::kOk);
  return {out.pixels(), out.pixels() + out.bytes()};
}

TEST(Threads, PlainPngWithItsStorageMadeResidentBesideGivesLibpngsBytes) {
  // 3 MiB of storage: above the size whose pages are made resident at once.
  const Pixels pixels = Gradient(1024, 768, true);
  const auto file = EncodePng(pixels);
  const auto plain = DecodeWith(file, picture::DecodePng);
  EXPECT_EQ(plain, DecodeWith(file, picture::DecodePngWithLibpng));
  EXPECT_EQ(plain, pixels.bgra);
}

TEST(Threads, JpegBandsGiveTheRowsOfOneThread) {
  const auto file = EncodeJpeg(Gradient(4096, 2304, false), {.quality = 90, .subsampled = true});
  EXPECT_EQ(DecodeWith(file, picture::DecodeJpeg), DecodeWith(file, picture::DecodeJpegOnOneThread));
}

#ifdef COUNTS_THREADS
// Runs `work` on the first `processors` processors this process may run on,
// and answers how many threads it started.
template <typename Work>
int ThreadsOn(int processors, Work work) {
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof some, &some);
  const int before = threadsStarted;
  work();
  const int started = threadsStarted - before;
  sched_setaffinity(0, sizeof all, &all);
  return started;
}

TEST(Threads, AsManyAsTheProcessorsAllowed) {
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  if (CPU_COUNT(&all) < 4) GTEST_SKIP() << "needs 4 processors";
  // 6000 x 4000: four bands where four processors are there, one on the
  // calling thread.
  const auto jpeg = EncodeJpeg(Gradient(6000, 4000, false), {.quality = 90, .subsampled = true});
  auto decodeJpeg = [&] { DecodeWith(jpeg, picture::DecodeJpeg); };
  EXPECT_EQ(ThreadsOn(1, decodeJpeg), 0);
  EXPECT_EQ(ThreadsOn(2, decodeJpeg), 1);
  EXPECT_EQ(ThreadsOn(CPU_COUNT(&all), decodeJpeg), 3);
  // The plain PNG path: one thread beside it for a large picture, none for a
  // small one.
  const auto large = EncodePng(Gradient(1024, 768, true));
  const auto small = EncodePng(Gradient(64, 64, true));
  EXPECT_EQ(ThreadsOn(2, [&] { DecodeWith(large, picture::DecodePng); }), 1);
  EXPECT_EQ(ThreadsOn(2, [&] { DecodeWith(small, picture::DecodePng); }), 0);
}
#endif

class Release : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("threads_test." + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    large_ = folder_ / "large.png";
    small_ = folder_ / "small.png";
    ASSERT_TRUE(WriteFile(large_.string(), EncodePng(Gradient(1024, 1024, true))));
    ASSERT_TRUE(WriteFile(small_.string(), EncodePng(Gradient(16, 16, true))));
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input_, nullptr), Gdiplus::Ok);
  }
  void TearDown() override {
    if (token_ != 0) Gdiplus::GdiplusShutdown(token_);
    std::filesystem::remove_all(folder_);
  }

  Gdiplus::GpBitmap* Open(const std::filesystem::path& path) {
    const std::string name = path.string();
    const std::u16string wide(name.begin(), name.end());
    Gdiplus::GpBitmap* bitmap = nullptr;
    EXPECT_EQ(Gdiplus::GdipCreateBitmapFromFile(wide.c_str(), &bitmap), Gdiplus::Ok);
    return bitmap;
  }

  std::filesystem::path folder_, large_, small_;
  Gdiplus::GdiplusStartupInput input_;
  ULONG_PTR token_ = 0;
};

TEST_F(Release, OneAfterAnotherWhileOthersAreDecodedAndRead) {
  Gdiplus::GpBitmap* kept = Open(large_);
  for (int round = 0; round < 4; ++round) {
    Gdiplus::GpBitmap* gone = Open(round % 2 == 0 ? large_ : small_);
    ASSERT_EQ(Gdiplus::GdipDisposeImage(gone), Gdiplus::Ok);
    EXPECT_EQ(Gdiplus::GdipDisposeImage(gone), Gdiplus::InvalidParameter);
    // The image left alive is whole while another's storage goes.
    UINT width = 0;
    EXPECT_EQ(Gdiplus::GdipGetImageWidth(kept, &width), Gdiplus::Ok);
    EXPECT_EQ(width, 1024u);
    Gdiplus::BitmapData locked{};
    const Gdiplus::Rect whole(0, 0, 1024, 1024);
    ASSERT_EQ(Gdiplus::GdipBitmapLockBits(kept, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked),
              Gdiplus::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(locked.Scan0),
                                        static_cast<const std::uint8_t*>(locked.Scan0) + 4 * 1024 * 1024),
              Gradient(1024, 1024, true).bgra);
    ASSERT_EQ(Gdiplus::GdipBitmapUnlockBits(kept, &locked), Gdiplus::Ok);
  }
  ASSERT_EQ(Gdiplus::GdipDisposeImage(kept), Gdiplus::Ok);
}

#ifdef COUNTS_THREADS
TEST_F(Release, OnAThreadForALargePictureOnly) {
  Gdiplus::GpBitmap* large = Open(large_);
  Gdiplus::GpBitmap* small = Open(small_);
  int before = threadsStarted;
  ASSERT_EQ(Gdiplus::GdipDisposeImage(small), Gdiplus::Ok);
  EXPECT_EQ(threadsStarted - before, 0);
  before = threadsStarted;
  ASSERT_EQ(Gdiplus::GdipDisposeImage(large), Gdiplus::Ok);
  EXPECT_EQ(threadsStarted - before, 1);
}
#endif

TEST_F(Release, ShutdownWaitsForTheLastAndStartsAgain) {
  ASSERT_EQ(Gdiplus::GdipDisposeImage(Open(large_)), Gdiplus::Ok);
  Gdiplus::GdiplusShutdown(token_);
  token_ = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input_, nullptr), Gdiplus::Ok);
  // Pending for the shutdown of TearDown.
  ASSERT_EQ(Gdiplus::GdipDisposeImage(Open(large_)), Gdiplus::Ok);
}

TEST_F(Release, TheEndOfTheProcessWaitsForTheLast) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without shutdown, as a program that returns with its bitmap just
  // disposed of: the process ends normally, the release joined.
  EXPECT_EXIT(
      {
        Gdiplus::GdipDisposeImage(Open(large_));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
