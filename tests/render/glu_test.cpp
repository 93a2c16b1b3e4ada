// The Linux layer's gluBuild2DMipmaps on real Mesa (offscreen): a picture too
// wide for any texture is averaged down to the size GLU would settle on,
// instead of reaching the driver's proxy check, which llvmpipe cannot take;
// every other picture goes to Mesa's GLU untouched.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/linux/glu.h"

namespace {

using Pixels = std::vector<GLubyte>;

TEST(FitTexture, TakesGlusSizeForADriverThatRefusesAboveItsLimit) {
  struct Case {
    GLsizei width, height;
    bool shrink;
    GLsizei fitWidth, fitHeight;
  };
  const Case cases[] = {
      {300, 200, false, 300, 200},          // rounded to 256 x 256: within the limit
      {16384, 16384, false, 16384, 16384},  // the limit itself
      {24575, 1, false, 24575, 1},          // rounds down to 16384
      {24576, 1, true, 16384, 1},           // 3 x 2^13 rounds up to 32768
      {40000, 3, true, 16384, 2},           // both sides halved together
      {1 << 25, 1, true, 16384, 1},         // where llvmpipe's proxy check overflows
      {134217744, 1, true, 16384, 1},       // a 57-byte BMP can claim this
      {1, 536870911, true, 1, 16384},       // and a 45-byte PNG this
      {50000, 50000, true, 16384, 16384},   //
      {3 << 24, 7, true, 16384, 1},         // height halved to 1 and kept there
  };
  for (const Case& c : cases) {
    const layer::TextureFit fit = layer::FitTexture(c.width, c.height, 16384);
    EXPECT_EQ(fit.shrink, c.shrink) << c.width << " x " << c.height;
    EXPECT_EQ(fit.width, c.fitWidth) << c.width << " x " << c.height;
    EXPECT_EQ(fit.height, c.fitHeight) << c.width << " x " << c.height;
  }
}

TEST(AveragePixels, EachTexelIsTheMeanOfTheAreaItCovers) {
  // 5 x 3 into 2 x 2: a texel covers 2.5 x 1.5 pixels, so column 2 and row 1
  // give half of themselves to each side.
  Pixels picture;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      picture.insert(picture.end(), {static_cast<GLubyte>(10 * x), static_cast<GLubyte>(100 * y),
                                     static_cast<GLubyte>(x == 4 ? 255 : 0), 255});
    }
  }
  const Pixels out = layer::AveragePixels(picture.data(), 5, 3, 2, 2);
  // Blue (10 x): (0 + 10 + 20 / 2) / 2.5 = 8, (20 / 2 + 30 + 40) / 2.5 = 32.
  // Green (100 y): (0 + 100 / 2) / 1.5 = 33.3, (100 / 2 + 200) / 1.5 = 166.7.
  // Red: 255 in the last column alone, 255 / 2.5 = 102.
  const Pixels expected = {8, 33, 0, 255, 32, 33, 102, 255, 8, 167, 0, 255, 32, 167, 102, 255};
  EXPECT_EQ(out, expected);
  // The same size is a copy.
  EXPECT_EQ(layer::AveragePixels(picture.data(), 5, 3, 5, 3), picture);
}

// An offscreen compatibility context, current for the whole test program.
class GluTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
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

  // Builds a texture from a BGRA picture with `build` and reads its level 0 back.
  template <typename Build>
  static Pixels Texture(const Pixels& picture, GLsizei width, GLsizei height, Build build, GLint& textureWidth,
                        GLint& textureHeight) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    EXPECT_EQ(build(GL_TEXTURE_2D, 4, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, picture.data()), 0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
    Pixels texels(static_cast<std::size_t>(textureWidth) * static_cast<std::size_t>(textureHeight) * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, texels.data());
    glDeleteTextures(1, &texture);
    return texels;
  }

  static Pixels Picture(GLsizei width, GLsizei height) {
    // A smooth picture, so that where the two scalings cut differently the
    // means still agree closely.
    Pixels picture;
    picture.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (GLsizei y = 0; y < height; ++y) {
      for (GLsizei x = 0; x < width; ++x) {
        picture.insert(picture.end(), {static_cast<GLubyte>(std::int64_t{x} * 255 / width),
                                       static_cast<GLubyte>(y * 255 / height), 200, 128});
      }
    }
    return picture;
  }

  static inline SDL_Window* window = nullptr;
  static inline SDL_GLContext context = nullptr;
  static inline GLint maxTextureSize = 0;
};

TEST_F(GluTest, APictureTooWideForProxiesGetsTheLimitsWidthAndItsColours) {
  // 3 x 2^24 pixels a row, which GLU rounds up to 2^26: Mesa's GLU alone
  // ends the process inside llvmpipe's proxy check ("stack smashing
  // detected"). Left half blue, right half red.
  const GLsizei width = 3 << 24;
  Pixels picture(static_cast<std::size_t>(width) * 4);
  for (GLsizei x = 0; x < width; ++x) {
    const bool left = x < width / 2;
    const std::size_t at = static_cast<std::size_t>(x) * 4;
    picture[at] = left ? 255 : 0;
    picture[at + 2] = left ? 0 : 255;
    picture[at + 3] = 255;
  }
  GLint textureWidth = 0;
  GLint textureHeight = 0;
  const Pixels texels = Texture(picture, width, 1, gluBuild2DMipmaps, textureWidth, textureHeight);
  EXPECT_EQ(textureWidth, maxTextureSize);
  EXPECT_EQ(textureHeight, 1);
  ASSERT_EQ(texels.size(), static_cast<std::size_t>(maxTextureSize) * 4);
  const std::size_t last = texels.size() - 4;
  EXPECT_EQ((Pixels{texels[0], texels[1], texels[2], texels[3]}), (Pixels{255, 0, 0, 255}));
  EXPECT_EQ((Pixels{texels[last], texels[last + 1], texels[last + 2], texels[last + 3]}), (Pixels{0, 0, 255, 255}));
}

TEST_F(GluTest, AWidePictureLooksAsMesasGluMakesIt) {
  // 40000 x 3 is above the limit but below where llvmpipe fails: Mesa's GLU
  // can still make it, for comparison.
  const Pixels picture = Picture(40000, 3);
  GLint ourWidth = 0, ourHeight = 0, mesaWidth = 0, mesaHeight = 0;
  const Pixels ours = Texture(picture, 40000, 3, gluBuild2DMipmaps, ourWidth, ourHeight);
  const Pixels mesas = Texture(picture, 40000, 3, layer::MesaBuild2DMipmaps, mesaWidth, mesaHeight);
  ASSERT_EQ(ourWidth, mesaWidth);
  ASSERT_EQ(ourHeight, mesaHeight);
  ASSERT_EQ(ours.size(), mesas.size());
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - mesas[i]));
  EXPECT_LE(worst, 2);
}

TEST_F(GluTest, APictureWithinTheLimitGoesToMesasGluAsItIs) {
  const Pixels picture = Picture(300, 200);
  GLint ourWidth = 0, ourHeight = 0, mesaWidth = 0, mesaHeight = 0;
  const Pixels ours = Texture(picture, 300, 200, gluBuild2DMipmaps, ourWidth, ourHeight);
  const Pixels mesas = Texture(picture, 300, 200, layer::MesaBuild2DMipmaps, mesaWidth, mesaHeight);
  EXPECT_EQ(ourWidth, 256);
  EXPECT_EQ(ourHeight, 256);
  EXPECT_EQ(ours, mesas);
}

}  // namespace
