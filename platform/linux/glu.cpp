// gluBuild2DMipmaps of the Linux layer: Mesa's GLU, kept from asking the
// driver about a texture larger than any it can hold.
//
// GLU fits a picture to the driver by rounding each side to its nearest power
// of two and asking a proxy texture of that size, halving both sides until the
// driver accepts, the first proxy being level 1 of that size. Mesa 22.3's
// llvmpipe answers a proxy 2^25 or more texels wide or high (a picture from
// 3 x 2^24 pixels a side, which GLU rounds up to 2^26) by overflowing its own
// stack ("stack smashing detected", the process ends), where it should
// answer "no". A size above
// GL_MAX_TEXTURE_SIZE is refused by every driver anyway, so for a picture
// whose rounded size is above it, this layer takes GLU's answer for such a
// driver itself: the rounded size halved, both sides together, until neither
// is above the limit. It averages the picture down to that size (each texel
// the mean of the pixels it covers, as GLU's own scaling does) and hands the
// result to Mesa's GLU, whose proxies then stay within the limit. Every other
// picture goes to Mesa's GLU untouched.
//
// Provides gluBuild2DMipmaps for the program's one use: GL_TEXTURE_2D, BGRA or
// RGBA bytes, tightly packed rows (the default unpack alignment of 4 holds for
// 4-byte pixels). Any other call goes to Mesa's GLU as it is.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/linux/glu.h"
#include "platform/platform.h"

namespace layer {
namespace {

using Build2DMipmaps = GLint(GLAPIENTRY*)(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);

// GLU's rounding: the power of two nearest to `value` (3 x 2^k rounds up).
std::int64_t NearestPower(std::int64_t value) {
  std::int64_t power = 1;
  while (value > 1) {
    if (value == 3) return power * 4;
    value >>= 1;
    power *= 2;
  }
  return power;
}

}  // namespace

TextureFit FitTexture(GLsizei width, GLsizei height, GLint maxTextureSize) {
  std::int64_t fitWidth = NearestPower(width);
  std::int64_t fitHeight = NearestPower(height);
  if (fitWidth <= maxTextureSize && fitHeight <= maxTextureSize) return {false, width, height};
  while (fitWidth > maxTextureSize || fitHeight > maxTextureSize) {
    if (fitWidth > 1) fitWidth >>= 1;
    if (fitHeight > 1) fitHeight >>= 1;
  }
  return {true, static_cast<GLsizei>(fitWidth), static_cast<GLsizei>(fitHeight)};
}

std::vector<GLubyte> AveragePixels(const GLubyte* pixels, GLsizei width, GLsizei height, GLsizei toWidth,
                                   GLsizei toHeight) {
  constexpr std::size_t kBytes = 4;
  const auto sourceWidth = static_cast<std::size_t>(width);
  const auto sourceHeight = static_cast<std::size_t>(height);
  const auto outWidth = static_cast<std::size_t>(toWidth);
  const auto outHeight = static_cast<std::size_t>(toHeight);
  std::vector<GLubyte> out(outWidth * outHeight * kBytes);

  // Each texel covers columnSpan x rowSpan pixels (at least 1 x 1), and each
  // pixel adds to it the share of its area that falls inside, as in GLU's
  // own scaling. A pixel straddles at most two texels a way, so two rows of
  // sums do: the texels' row being summed and the one after it.
  const double columnSpan = static_cast<double>(sourceWidth) / static_cast<double>(outWidth);
  const double rowSpan = static_cast<double>(sourceHeight) / static_cast<double>(outHeight);
  const double area = columnSpan * rowSpan;
  std::vector<double> sums(outWidth * kBytes, 0.0);
  std::vector<double> nextSums(outWidth * kBytes, 0.0);
  std::size_t outRow = 0;
  double rowEnd = rowSpan;
  for (std::size_t y = 0; y < sourceHeight; ++y) {
    const double inRow = std::min(1.0, rowEnd - static_cast<double>(y));
    const double inNextRow = outRow + 1 < outHeight ? 1.0 - inRow : 0.0;
    const GLubyte* pixel = pixels + y * sourceWidth * kBytes;
    std::size_t column = 0;
    double columnEnd = columnSpan;
    for (std::size_t x = 0; x < sourceWidth; ++x, pixel += kBytes) {
      const double inColumn = std::min(1.0, columnEnd - static_cast<double>(x));
      const double inNextColumn = column + 1 < outWidth ? 1.0 - inColumn : 0.0;
      double* sum = &sums[column * kBytes];
      double* nextSum = &nextSums[column * kBytes];
      for (std::size_t c = 0; c < kBytes; ++c) {
        const double value = pixel[c];
        sum[c] += value * inColumn * inRow;
        if (inNextColumn > 0.0) sum[kBytes + c] += value * inNextColumn * inRow;
        if (inNextRow > 0.0) {
          nextSum[c] += value * inColumn * inNextRow;
          if (inNextColumn > 0.0) nextSum[kBytes + c] += value * inNextColumn * inNextRow;
        }
      }
      if (static_cast<double>(x + 1) >= columnEnd && column + 1 < outWidth) {
        ++column;
        columnEnd = static_cast<double>(column + 1) * columnSpan;
      }
    }
    if (static_cast<double>(y + 1) >= rowEnd || y + 1 == sourceHeight) {
      GLubyte* texel = &out[outRow * outWidth * kBytes];
      for (std::size_t i = 0; i < sums.size(); ++i) {
        texel[i] = static_cast<GLubyte>(std::min(255.0, sums[i] / area + 0.5));
      }
      sums.swap(nextSums);
      std::fill(nextSums.begin(), nextSums.end(), 0.0);
      if (++outRow == outHeight) break;
      rowEnd = static_cast<double>(outRow + 1) * rowSpan;
    }
  }
  return out;
}

GLint MesaBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                         const void* data) {
  // Mesa's libGLU, by its name: the program's own definition takes the
  // symbol's place, and the linker may then leave libGLU out of a program
  // that uses nothing else of it. Loaded once, for the process's life.
  static const auto mesa = [] {
    void* library = dlopen("libGLU.so.1", RTLD_LAZY | RTLD_LOCAL);
    return library != nullptr ? reinterpret_cast<Build2DMipmaps>(dlsym(library, "gluBuild2DMipmaps")) : nullptr;
  }();
  if (mesa == nullptr) return GLU_INVALID_OPERATION;
  return mesa(target, components, width, height, format, type, data);
}

}  // namespace layer

extern "C" GLint GLAPIENTRY gluBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height,
                                              GLenum format, GLenum type, const void* data) {
  const bool ours = target == GL_TEXTURE_2D && (format == GL_BGRA_EXT || format == GL_RGBA) &&
                    type == GL_UNSIGNED_BYTE && width > 0 && height > 0 && data != nullptr;
  if (ours) {
    GLint maxTextureSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    const layer::TextureFit fit = layer::FitTexture(width, height, std::max(1, maxTextureSize));
    if (fit.shrink) {
      const std::vector<GLubyte> smaller =
          layer::AveragePixels(static_cast<const GLubyte*>(data), width, height, fit.width, fit.height);
      return layer::MesaBuild2DMipmaps(target, components, fit.width, fit.height, format, type, smaller.data());
    }
  }
  return layer::MesaBuild2DMipmaps(target, components, width, height, format, type, data);
}
