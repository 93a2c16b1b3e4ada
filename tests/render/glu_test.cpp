// The Linux layer's gluBuild2DMipmaps on real Mesa (offscreen), against Mesa's
// own GLU on the same context: for every size of the table, both pixel
// orders, one thread and every thread, each level the driver holds afterwards
// is read back and must be Mesa's GLU's byte for byte, with the same level-0
// size, the same number of levels and the same pixel-store state.
// GLU_TEST_ARITHMETIC=plain runs it all on the layer's plain C++ arithmetic
// where the processor has a faster one (x86's SSE2): both must give GLU's
// bytes.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/glu.h"
#include "platform/linux/glu_mipmaps.h"

namespace {

using Pixels = std::vector<GLubyte>;

struct Level {
  GLint width;
  GLint height;
  Pixels texels;
};

struct Texture {
  GLint result;
  std::vector<Level> levels;
  std::vector<GLint> pixelStore;
};

std::vector<GLint> UnpackState() {
  std::vector<GLint> state;
  for (const GLenum name :
       std::initializer_list<GLenum>{GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                     GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST}) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    state.push_back(value);
  }
  return state;
}

Pixels RandomPicture(std::mt19937& random, GLsizei width, GLsizei height) {
  Pixels picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (GLubyte& value : picture) value = static_cast<GLubyte>(byte(random));
  return picture;
}

int Processors() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

int ThreadsRunning() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// An offscreen compatibility context, current for the whole test program.
class GluTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* arithmetic = std::getenv("GLU_TEST_ARITHMETIC");
    if (arithmetic != nullptr && std::string(arithmetic) == "plain") {
      layer::mipmaps::UseArithmetic(layer::mipmaps::Arithmetic::kPlain);
      ASSERT_EQ(layer::mipmaps::UsedArithmetic(), layer::mipmaps::Arithmetic::kPlain);
    } else {
      ASSERT_EQ(arithmetic, nullptr) << "GLU_TEST_ARITHMETIC: plain, or unset for the processor's own";
    }
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window = SDL_CreateWindow("glu test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  }
  static void TearDownTestSuite() {
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // A texture built from `picture` with `build`, every level read back.
  template <typename Build>
  static Texture Make(const Pixels& picture, GLsizei width, GLsizei height, GLenum format, Build build) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    Texture texture;
    texture.result =
        build(GLenum{GL_TEXTURE_2D}, GLint{4}, width, height, format, GLenum{GL_UNSIGNED_BYTE}, picture.data());
    texture.pixelStore = UnpackState();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (GLint level = 0;; ++level) {
      Level read{0, 0, {}};
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &read.width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &read.height);
      if (read.width == 0 || read.height == 0) break;
      read.texels.resize(static_cast<std::size_t>(read.width) * static_cast<std::size_t>(read.height) * 4);
      glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, read.texels.data());
      texture.levels.push_back(std::move(read));
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glDeleteTextures(1, &name);
    return texture;
  }

  // Ours on `threads` threads against Mesa's GLU, for one picture.
  static void ExpectAsMesasGlu(const Pixels& picture, GLsizei width, GLsizei height, GLenum format,
                               const Texture& mesas, int threads, const layer::mipmaps::BandSizes& sizes = {}) {
    const std::string what = std::to_string(width) + " x " + std::to_string(height) +
                             (format == GL_BGRA_EXT ? " BGRA" : " RGBA") + ", " + std::to_string(threads) +
                             " thread(s)";
    const Texture ours = Make(picture, width, height, format,
                              [&](auto... arguments) { return layer::Build2DMipmaps(arguments..., threads, sizes); });
    EXPECT_EQ(ours.result, mesas.result) << what;
    EXPECT_EQ(ours.pixelStore, mesas.pixelStore) << what;
    ASSERT_EQ(ours.levels.size(), mesas.levels.size()) << what;
    for (std::size_t level = 0; level < ours.levels.size(); ++level) {
      const Level& a = ours.levels[level];
      const Level& b = mesas.levels[level];
      ASSERT_EQ(a.width, b.width) << what << ", level " << level;
      ASSERT_EQ(a.height, b.height) << what << ", level " << level;
      if (a.texels != b.texels) {
        std::size_t at = 0;
        while (a.texels[at] == b.texels[at]) ++at;
        ADD_FAILURE() << what << ", level " << level << " (" << a.width << " x " << a.height << "): byte " << at
                      << " (texel " << at / 4 % static_cast<std::size_t>(a.width) << ", "
                      << at / 4 / static_cast<std::size_t>(a.width) << ") is " << int{a.texels[at]}
                      << ", Mesa's GLU makes " << int{b.texels[at]};
        return;
      }
    }
  }

  static void ExpectAsMesasGlu(std::mt19937& random, GLsizei width, GLsizei height,
                               const layer::mipmaps::BandSizes& sizes = {}) {
    const Pixels picture = RandomPicture(random, width, height);
    for (const GLenum format : {GLenum{GL_BGRA_EXT}, GLenum{GL_RGBA}}) {
      const Texture mesas = Make(picture, width, height, format, layer::MesaBuild2DMipmaps);
      ASSERT_EQ(mesas.result, 0) << width << " x " << height;
      for (const int threads : {1, Processors()}) {
        ExpectAsMesasGlu(picture, width, height, format, mesas, threads, sizes);
      }
    }
  }

  static inline SDL_Window* window = nullptr;
  static inline SDL_GLContext context = nullptr;
  static inline GLint maxTextureSize = 0;
};

TEST_F(GluTest, EveryLevelIsMesasGlusByteForByte) {
  struct Case {
    GLsizei width, height;
  };
  const Case cases[] = {
      {1, 1},
      {1, 7},
      {7, 1},
      {2, 1},
      {1, 2},
      {3, 3},
      {5, 3},
      {255, 256},
      {256, 255},
      {256, 256},
      {300, 200},
      {300, 256},
      {256, 300},
      {640, 480},
      // Stretched one way and shrunk the other: weights that are products
      // of two fractions, rounded once more where GLU's compiler fuses a
      // product into its sum (arm64).
      {1647, 948},
      {1000, 1},
      {1, 1000},
      {4097, 3},
      {96, 48},
      {768, 3},
      {3072, 1536},
      {6000, 4000},
      {4096, 4096},
      {32768, 2},
      {24577, 5},
      {40000, 3},
      {2, 16385},
      // Above 2^24, where a side's float is a pixel more than the side.
      {16777219, 2},
  };
  std::mt19937 random(19);
  for (const Case& c : cases) ExpectAsMesasGlu(random, c.width, c.height);
}

TEST_F(GluTest, LevelsMadeInBandsAreMesasGlusByteForByte) {
  // Bands small enough to put their edges on small pictures (the table
  // above has the layer's own bands on the large ones): pictures rescaled
  // with odd heights, bands of two rows, levels of two bands, banded levels
  // one column wide, the first whole level made from the last banded one's
  // bands, and a picture that is level 0 itself.
  struct Case {
    GLsizei width, height;
    layer::mipmaps::BandSizes sizes;
    int rows;  // of level 0 a band, with these sizes
  };
  const Case cases[] = {
      {1647, 948, {0, 64 * 2048 * 4, 4}, 64},    {1647, 948, {0, 2 * 2048 * 4, 4}, 2},
      {300, 7, {0, 4 * 256 * 4, 4}, 4},          {4097, 3, {0, 1, 4}, 2},
      {37, 61, {0, 32 * 32 * 4, 4}, 32},         {8, 64, {0, 32 * 8 * 4, 4}, 32},
      {2, 4097, {0, 16 * 2 * 4, 4}, 16},         {256, 256, {0, 8 * 256 * 4, 1024}, 8},
      {1023, 1025, {0, 512 * 1024 * 4, 4}, 512}, {6000, 4000, {0, 2 * 4096 * 4, 4}, 2},
      {6000, 4000, {0, 8 * 4096 * 4, 4}, 8},
  };
  std::mt19937 random(29);
  for (const Case& c : cases) {
    const layer::mipmaps::Size level0 =
        layer::FitTexture(c.width, c.height, maxTextureSize, [](layer::mipmaps::Size) { return true; });
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", level 0 " +
                 std::to_string(level0.width) + " x " + std::to_string(level0.height));
    ASSERT_EQ(layer::mipmaps::PlanBands(level0, c.sizes).rows, c.rows);
    ExpectAsMesasGlu(random, c.width, c.height, c.sizes);
  }
}

TEST_F(GluTest, OtherUnpackAlignmentsAndSwappedBytesAreMesasGlus) {
  // 4-byte pixels need no padding at an alignment of 1 or 2, and swapping
  // does nothing to bytes: these are still made here, and the state is left
  // as Mesa's GLU leaves it.
  std::mt19937 random(23);
  for (const GLint alignment : {1, 2}) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
    SCOPED_TRACE("alignment " + std::to_string(alignment) + ", bytes swapped");
    ExpectAsMesasGlu(random, 5, 3);
    ExpectAsMesasGlu(random, 300, 200);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
}

TEST_F(GluTest, RandomSizesAreMesasGlusByteForByte) {
  // A new seed each run (GLU_TEST_SEED repeats one), for a couple of seconds.
  const char* given = std::getenv("GLU_TEST_SEED");
  const auto seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                     : static_cast<std::uint32_t>(std::random_device{}());
  std::printf("random sizes: GLU_TEST_SEED=%u\n", seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> side(1, 2048);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int pictures = 0;
  while (std::chrono::steady_clock::now() < end && !HasFailure()) {
    const GLsizei width = side(random);
    const GLsizei height = side(random);
    SCOPED_TRACE("GLU_TEST_SEED=" + std::to_string(seed));
    ExpectAsMesasGlu(random, width, height);
    ++pictures;
  }
  std::printf("random sizes: %d pictures\n", pictures);
}

TEST_F(GluTest, ARowLongerThanItsFloatIsReadAsMesasGluReadsIt) {
  // 2^24 + 3 pixels a row is 2^24 + 4 as a float: GLU's last box of each
  // row of texels then ends a pixel past the row, which it reads, whole,
  // from the start of the next row. The first row is 252 but for its last
  // pixel, 255, the second row 0: the last texel, near 125.9, is 125 when
  // the next row's pixel is read, 126 when the row's last is read again.
  const GLsizei width = (1 << 24) + 3;
  Pixels picture(static_cast<std::size_t>(width) * 2 * 4, 0);
  std::fill_n(picture.begin(), static_cast<std::size_t>(width) * 4, GLubyte{252});
  std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(width - 1) * 4, 4, GLubyte{255});
  const Texture mesas = Make(picture, width, 2, GL_BGRA_EXT, layer::MesaBuild2DMipmaps);
  ASSERT_EQ(mesas.result, 0);
  for (const int threads : {1, Processors()}) ExpectAsMesasGlu(picture, width, 2, GL_BGRA_EXT, mesas, threads);
}

TEST_F(GluTest, APictureTooWideForProxiesGetsTheSizeGluWouldChoose) {
  // 3 x 2^24 pixels a row, which GLU rounds up to 2^26: Mesa's GLU alone
  // ends the process inside llvmpipe's proxy check ("stack smashing
  // detected"), so this one cannot be compared. Level 0 is the limit's
  // width, 1 high, with every level after it; and its texels are 0, as
  // GLU's rescale makes any single row (its last row of texels weighs
  // nothing where a side's ratio is exactly 1, here 1 to 1; the 1000 x 1 and
  // 24577 x 5 pictures of the table show Mesa's GLU doing the same).
  const GLsizei width = 3 << 24;
  const Pixels picture(static_cast<std::size_t>(width) * 4, 200);
  const Texture ours = Make(picture, width, 1, GL_BGRA_EXT, gluBuild2DMipmaps);
  ASSERT_EQ(ours.result, 0);
  ASSERT_FALSE(ours.levels.empty());
  const Level& level0 = ours.levels[0];
  EXPECT_EQ(level0.width, maxTextureSize);
  EXPECT_EQ(level0.height, 1);
  EXPECT_EQ(ours.levels.size(), static_cast<std::size_t>(layer::mipmaps::LevelsAfter({maxTextureSize, 1}) + 1));
  EXPECT_EQ(level0.texels, Pixels(level0.texels.size(), 0));
}

TEST_F(GluTest, OtherCallsGoToMesasGlu) {
  // Three components, and rows that skip pixels: not the program's call, so
  // Mesa's GLU makes them, and the result is its own.
  std::mt19937 random(7);
  const Pixels picture = RandomPicture(random, 30, 20);
  const auto rgb = [](GLenum target, GLint, GLsizei width, GLsizei height, GLenum, GLenum type, const void* data,
                      auto build) { return build(target, 3, width, height, GL_RGB, type, data); };
  const Texture mesas =
      Make(picture, 30, 20, GL_RGB, [&](auto... arguments) { return rgb(arguments..., layer::MesaBuild2DMipmaps); });
  const Texture ours =
      Make(picture, 30, 20, GL_RGB, [&](auto... arguments) { return rgb(arguments..., gluBuild2DMipmaps); });
  ASSERT_EQ(ours.levels.size(), mesas.levels.size());
  for (std::size_t level = 0; level < ours.levels.size(); ++level) {
    EXPECT_EQ(ours.levels[level].texels, mesas.levels[level].texels) << "level " << level;
  }

  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
  const Texture skippedMesas = Make(picture, 20, 20, GL_BGRA_EXT, layer::MesaBuild2DMipmaps);
  const Texture skippedOurs = Make(picture, 20, 20, GL_BGRA_EXT, gluBuild2DMipmaps);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  EXPECT_EQ(skippedOurs.pixelStore, skippedMesas.pixelStore);
  ASSERT_EQ(skippedOurs.levels.size(), skippedMesas.levels.size());
  for (std::size_t level = 0; level < skippedOurs.levels.size(); ++level) {
    EXPECT_EQ(skippedOurs.levels[level].texels, skippedMesas.levels[level].texels) << "level " << level;
  }
}

TEST_F(GluTest, NoThreadIsLeftRunning) {
  std::mt19937 random(3);
  const Pixels picture = RandomPicture(random, 1500, 1000);
  const int before = ThreadsRunning();
  ASSERT_GT(before, 0);
  const Texture texture =
      Make(picture, 1500, 1000, GL_BGRA_EXT, [](auto... arguments) { return layer::Build2DMipmaps(arguments..., 8); });
  EXPECT_EQ(texture.result, 0);
  EXPECT_EQ(ThreadsRunning(), before);
}

TEST_F(GluTest, AFailedAllocationIsGlusOutOfMemoryAndLeavesAllAsItWas) {
  // In a child process whose address space is held to 8 MiB more than it
  // has, a 6200 x 6200 picture (level 0 8192 x 8192): with every level made
  // whole, level 0 and level 1 (256 and 64 MiB); in bands of 64 MiB, two
  // such bands. Either is more than the C library takes from memory it
  // already has. The texture keeps the level it had, the pixel-store state
  // is the caller's, and no thread is left. The child keeps the parent's
  // context (no drawing is done).
  struct Case {
    const char* what;
    layer::mipmaps::BandSizes sizes;
    bool bands;
  };
  const Case cases[] = {
      {"every level whole", {std::size_t{1} << 40, 0, 0}, false},
      {"in bands", {0, std::size_t{64} << 20, 1 << 20}, true},
  };
  const Pixels picture(std::size_t{6200} * 6200 * 4, 100);
  const Pixels before = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(layer::mipmaps::PlanBands({8192, 8192}, c.sizes).rows > 0, c.bands);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      GLuint name = 0;
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glTexImage2D(GL_TEXTURE_2D, 0, 4, 2, 2, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, before.data());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
      glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
      const std::vector<GLint> store = UnpackState();
      const int threads = ThreadsRunning();
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      std::ifstream status("/proc/self/status");
      std::string line;
      rlim_t size = 0;
      while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) size = static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
      }
      limit.rlim_cur = size + (8 << 20);
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
      const GLint result = layer::Build2DMipmaps(GL_TEXTURE_2D, 4, 6200, 6200, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                                                 picture.data(), 8, c.sizes);
      std::fprintf(stderr, "child: result %d, threads %d -> %d\n", result, threads, ThreadsRunning());
      if (result != GLU_OUT_OF_MEMORY) _exit(11);
      if (ThreadsRunning() != threads) _exit(12);
      if (UnpackState() != store) _exit(13);
      GLint width = 0;
      GLint level1 = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
      Pixels texels(before.size());
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, texels.data());
      if (width != 2 || level1 != 0 || texels != before) _exit(14);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    const char* const reasons[] = {"the address space could not be limited", "not reported as GLU_OUT_OF_MEMORY",
                                   "a thread was left running", "the pixel-store state was changed",
                                   "the texture was changed"};
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << (code >= 10 && code <= 14 ? reasons[code - 10] : "the child failed");
  }
}

}  // namespace
