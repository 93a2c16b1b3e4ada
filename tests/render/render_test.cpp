// DrawFrame and LoadTexture on real OpenGL: each test writes a picture file,
// loads it into a texture, draws one frame into the back buffer of an
// offscreen context and reads the pixels back.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "graphics/graphics.h"

namespace {

// Red, green, blue, alpha, as a picture file stores them.
using Rgba = std::array<std::uint8_t, 4>;
using PixelAt = std::function<Rgba(int x, int y)>;  // y counted from the top

constexpr Rgba kWhite{255, 255, 255, 255};

void WritePng(const std::filesystem::path& path, int width, int height, const PixelAt& pixel) {
  std::vector<std::uint8_t> rows;
  rows.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba rgba = pixel(x, y);
      rows.insert(rows.end(), rgba.begin(), rgba.end());
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, rows.data(), 0, nullptr), 0) << image.message;
}

// An offscreen window with a double-buffered compatibility context, current
// for the whole test program, and a fresh folder as the current directory.
class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window = SDL_CreateWindow("render test", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    gdiplusToken = token;
  }

  static void TearDownTestSuite() {
    Gdiplus::GdiplusShutdown(gdiplusToken);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  void SetUp() override {
    appState = AppState{};
    folder = std::filesystem::temp_directory_path() / ("render-" + std::to_string(getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
  }

  void TearDown() override {
    if (appState.texture != 0) glDeleteTextures(1, &appState.texture);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
  }

  static void Load(int width, int height, const PixelAt& pixel) {
    WritePng("opengl_logo.png", width, height, pixel);
    ASSERT_TRUE(LoadTexture());
    ASSERT_EQ(appState.imageWidth, width);
    ASSERT_EQ(appState.imageHeight, height);
  }

  // Draws one frame on a drawing area of the given size and reads it back,
  // rows top first, so that pixel (x, y) compares with the picture's.
  static std::vector<Rgba> Draw(int width, int height) {
    appState.clientWidth = width;
    appState.clientHeight = height;
    DrawFrame();
    std::vector<Rgba> bottomUp(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<Rgba> topDown;
    for (int y = height - 1; y >= 0; --y) {
      const auto row = bottomUp.begin() + static_cast<std::ptrdiff_t>(y) * width;
      topDown.insert(topDown.end(), row, row + width);
    }
    return topDown;
  }

  static constexpr int kWidth = 1024;
  static constexpr int kHeight = 768;
  static inline SDL_Window* window = nullptr;
  static inline SDL_GLContext context = nullptr;
  static inline ULONG_PTR gdiplusToken = 0;
  std::filesystem::path folder, previous;
};

// Opaque, every pixel different, the top row red and the bottom row blue.
Rgba Pattern(int x, int y, int height) {
  if (y == 0) return {255, 0, 0, 255};
  if (y == height - 1) return {0, 0, 255, 255};
  return {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>((x ^ y) & 0xFF),
          255};
}

std::string Show(const Rgba& rgba) {
  return std::to_string(rgba[0]) + "," + std::to_string(rgba[1]) + "," + std::to_string(rgba[2]);
}

TEST_F(RenderTest, DrawsAPowerOfTwoPictureUprightAtItsOwnSizeInTheCentrePixelForPixel) {
  constexpr int w = 64, h = 32, width = 800, height = 600;
  Load(w, h, [](int x, int y) { return Pattern(x, y, h); });
  const std::vector<Rgba> frame = Draw(width, height);

  const int left = (width - w) / 2, top = (height - h) / 2;
  int wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool inside = x >= left && x < left + w && y >= top && y < top + h;
      Rgba expected = inside ? Pattern(x - left, y - top, h) : kWhite;
      expected[3] = 255;
      Rgba seen = frame[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
      seen[3] = 255;  // the window's own alpha is not part of what is shown
      if (seen != expected && wrong++ == 0) {
        first = "at " + std::to_string(x) + "," + std::to_string(y) + ": " + Show(seen) + " not " + Show(expected);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << first;
}

TEST_F(RenderTest, TransparentAreasShowTheirStoredColourNotTheBackground) {
  // Left half fully transparent dark teal, right half half-transparent orange.
  Load(16, 16, [](int x, int) { return x < 8 ? Rgba{0, 80, 80, 0} : Rgba{250, 120, 0, 128}; });
  const std::vector<Rgba> frame = Draw(800, 600);
  const auto at = [&](int x, int y) { return frame[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)]; };
  EXPECT_EQ(Show(at(394, 300)), "0,80,80");
  EXPECT_EQ(Show(at(405, 300)), "250,120,0");
  EXPECT_EQ(Show(at(391, 300)), "255,255,255");
}

TEST_F(RenderTest, ResampledPictureStillCoversItsOwnSizeAroundTheHalfPixelCentre) {
  // 101 x 51 is not a power of two: GLU resamples the texture, the quad stays
  // 101 x 51 pixels, centred at 400.5, 300.5 of an 801 x 601 area.
  Load(101, 51, [](int, int) { return Rgba{0, 0, 0, 255}; });
  const std::vector<Rgba> frame = Draw(801, 601);
  const auto at = [&](int x, int y) {
    return Show(frame[static_cast<std::size_t>(y) * 801 + static_cast<std::size_t>(x)]);
  };
  // Rows top first: the quad spans y 275 to 326 from the top, x 350 to 451.
  for (const auto& [x, y] : {std::pair{351, 300}, {449, 300}, {400, 276}, {400, 324}}) EXPECT_EQ(at(x, y), "0,0,0");
  for (const auto& [x, y] : {std::pair{348, 300}, {452, 300}, {400, 273}, {400, 327}}) {
    EXPECT_EQ(at(x, y), "255,255,255") << x << "," << y;
  }
}

TEST_F(RenderTest, PictureLargerThanTheAreaIsCutNotScaled) {
  // 256 x 256 in a 128 x 64 area: only the middle 128 x 64 shows.
  Load(256, 256, [](int x, int y) { return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255}; });
  const std::vector<Rgba> frame = Draw(128, 64);
  EXPECT_EQ(Show(frame[0]), "64,96,7");
  EXPECT_EQ(Show(frame[64 * 128 - 1]), "191,159,7");
}

TEST_F(RenderTest, NoPictureAndZeroSizeDrawsPlainWhite) {
  const std::vector<Rgba> frame = Draw(320, 240);
  for (const Rgba& pixel : frame) ASSERT_EQ(Show(pixel), "255,255,255");
}

TEST_F(RenderTest, MissingOrUndecodablePictureLoadsNothing) {
  EXPECT_FALSE(LoadTexture());
  {
    std::FILE* file = std::fopen("opengl_logo.png", "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("this is not a picture", file);
    std::fclose(file);
  }
  EXPECT_FALSE(LoadTexture());
  EXPECT_EQ(appState.texture, 0u);
  EXPECT_EQ(appState.imageWidth, 0);
  EXPECT_EQ(appState.imageHeight, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RenderTest, LeavesAMipmappedTextureBoundWithTheLoadersSettings) {
  Load(64, 32, [](int x, int y) { return Pattern(x, y, 32); });
  GLint bound = 0, magnification = 0, minification = 0, wrapS = 0, wrapT = 0, smallest = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magnification);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minification);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 6, GL_TEXTURE_WIDTH, &smallest);  // 64 x 32 down to 1 x 1
  EXPECT_EQ(static_cast<GLuint>(bound), appState.texture);
  EXPECT_EQ(magnification, GL_LINEAR);
  EXPECT_EQ(minification, GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(wrapS, GL_REPEAT);
  EXPECT_EQ(wrapT, GL_REPEAT);
  EXPECT_EQ(smallest, 1);
}

}  // namespace
