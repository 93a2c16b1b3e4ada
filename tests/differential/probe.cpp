// One source, built for both platforms: opens pictures exactly as the
// program's loader does (a GDI+ Bitmap from the file, flipped top to bottom,
// locked as 32-bit ARGB) and writes what it got, so that the Windows build's
// GDI+ (under Wine) and the Linux layer's can be held against each other.
//
//   gdiplus_probe LIST OUT [FIRST]
//
// LIST holds one file name a line, in UTF-8, as this platform names files.
// For each, OUT gets a line "INDEX STATUS FLIP WIDTH HEIGHT BYTES" and then
// BYTES bytes of locked pixels (rows top to bottom of the flipped picture,
// four bytes a pixel, B G R A); STATUS is the bitmap's status or else the
// lock's (0 when both were Ok; a refused file has no pixels), FLIP the
// flip's. OUT is flushed after
// each file, so that a run that ends early shows where; FIRST (0 unless
// given) skips that many names, for a run that goes on after one ended. GDI+ is started once
// for the whole list, as a batch costs one start-up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace {

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::basic_string<WCHAR> Wide(const std::string& text) {
  std::basic_string<WCHAR> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead >> 5) == 6 || (lead >> 4) == 14 || (lead >> 3) == 30) {
      length = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
      code = lead & (0x7F >> length);
      bool whole = i + length <= text.size();
      for (std::size_t k = 1; whole && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        whole = (next >> 6) == 2;
        code = (code << 6) | (next & 0x3F);
      }
      if (!whole) {
        code = 0xFFFD;
        length = 1;
      }
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<WCHAR>(0xD800 + (code >> 10));
      out += static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<WCHAR>(code);
    }
  }
  return out;
}

void Probe(std::size_t index, const std::string& name, std::FILE* out) {
  const std::basic_string<WCHAR> wide = Wide(name);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(new Gdiplus::Bitmap(wide.c_str()));
  std::vector<std::uint8_t> pixels;
  UINT width = 0;
  UINT height = 0;
  int status = bitmap == nullptr ? Gdiplus::OutOfMemory : bitmap->GetLastStatus();
  int flip = status;
  if (status == Gdiplus::Ok) {
    // As the loader does: the flip's status is not looked at (where it
    // fails, the picture stays as it was), the lock's is.
    flip = bitmap->RotateFlip(Gdiplus::RotateNoneFlipY);
    width = bitmap->GetWidth();
    height = bitmap->GetHeight();
    const Gdiplus::Rect whole(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData locked;
    status = bitmap->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked);
    if (status == Gdiplus::Ok) {
      pixels.resize(std::size_t{width} * height * 4);
      for (UINT y = 0; y < height; ++y) {
        const auto* row =
            static_cast<const std::uint8_t*>(locked.Scan0) + static_cast<std::ptrdiff_t>(y) * locked.Stride;
        std::copy(row, row + std::size_t{width} * 4, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
      }
      bitmap->UnlockBits(&locked);
    }
  }
  if (status != Gdiplus::Ok) pixels.clear();
  std::fprintf(out, "%zu %d %d %u %u %zu\n", index, status, flip, width, height, pixels.size());
  if (!pixels.empty()) std::fwrite(pixels.data(), 1, pixels.size(), out);
  std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: gdiplus_probe LIST OUT [FIRST]\n");
    return 2;
  }
  std::FILE* list = std::fopen(argv[1], "rb");
  std::FILE* out = std::fopen(argv[2], "wb");
  if (list == nullptr || out == nullptr) {
    std::fprintf(stderr, "gdiplus_probe: cannot open %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  const Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
    std::fprintf(stderr, "gdiplus_probe: GDI+ did not start\n");
    return 1;
  }
  const std::size_t first = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
  std::string name;
  std::size_t index = 0;
  for (int c = std::fgetc(list);; c = std::fgetc(list)) {
    if (c == '\n' || c == EOF) {
      if (!name.empty()) {
        if (index >= first) Probe(index, name, out);
        ++index;
      }
      name.clear();
      if (c == EOF) break;
    } else if (c != '\r') {
      name += static_cast<char>(c);
    }
  }
  Gdiplus::GdiplusShutdown(token);
  std::fclose(list);
  std::fclose(out);
  return 0;
}
