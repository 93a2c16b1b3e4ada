// The picture on disk becomes the one texture the program draws.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "graphics/graphics.h"

namespace {

// The row count times the row pitch must stay below 2^31 bytes.
constexpr std::int64_t kLargestBuffer = std::int64_t{1} << 31;

}  // namespace

bool LoadTexture() {
  const std::string name = "opengl_logo.png";
  std::basic_string<WCHAR> wideName(name.size(), WCHAR{});
  for (std::size_t i = 0; i < name.size(); ++i) wideName[i] = static_cast<WCHAR>(name[i]);

  // A missing or undecodable file still yields an object, one without an
  // image: every call on it fails, its size reads 0 and the lock fails below.
  std::shared_ptr<Gdiplus::Bitmap> bitmap(new Gdiplus::Bitmap(wideName.c_str()));
  if (!bitmap) return false;

  // Buffer rows run bottom to top, as OpenGL takes them.
  bitmap->RotateFlip(Gdiplus::RotateNoneFlipY);
  const int width = static_cast<int>(bitmap->GetWidth());
  const int height = static_cast<int>(bitmap->GetHeight());

  // Refuse, before allocating, a picture whose buffer would reach 2^31 bytes.
  // Pitch and size are formed in 64 bits: from 2^26 pixels a row on, the
  // row's bit count (32 x width) no longer fits 32 bits, even where the
  // buffer itself does.
  const std::int64_t widePitch = ((std::int64_t{width} * 32 + 31) >> 3) & ~std::int64_t{3};
  if (width < 0 || height < 0 || std::int64_t{height} * widePitch >= kLargestBuffer) return false;

  const auto pitch = static_cast<std::size_t>(widePitch);
  const std::size_t bufferSize = static_cast<std::size_t>(height) * pitch;
  std::vector<BYTE> pixels(bufferSize);

  const Gdiplus::Rect whole(0, 0, width, height);
  Gdiplus::BitmapData locked;
  if (bitmap->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok) {
    return false;
  }

  // The locked bytes are already B, G, R, A, as GL_BGRA_EXT reads them.
  const BYTE* source = static_cast<const BYTE*>(locked.Scan0);
  if (std::int64_t{locked.Stride} == widePitch) {
    std::copy_n(source, bufferSize, pixels.data());
  } else {
    for (int row = 0; row < height; ++row) {
      std::copy_n(source + static_cast<std::ptrdiff_t>(row) * locked.Stride, pitch,
                  pixels.data() + static_cast<std::size_t>(row) * pitch);
    }
  }
  bitmap->UnlockBits(&locked);

  glGenTextures(1, &appState.texture);
  glBindTexture(GL_TEXTURE_2D, appState.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  gluBuild2DMipmaps(GL_TEXTURE_2D, 4, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels.data());

  appState.imageWidth = width;
  appState.imageHeight = height;
  return true;
}
