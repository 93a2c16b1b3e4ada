// Makes the program's desktop icons from its picture, at build time: square
// PNGs of the given sizes, the picture fitted inside each (its aspect kept,
// centred, the rest transparent), averaged down by area with its alpha
// weighting the colours, so that transparent pixels bleed no colour into the
// edges.
//
//   make_icons PICTURE.png FOLDER NAME SIZE...
//
// writes FOLDER/SIZExSIZE/apps/NAME.png for each size (the hicolor theme's
// layout). Exit code 0 when every icon is written; 1 with the reason on
// standard error otherwise.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // top row first, 4 bytes a pixel, straight alpha
};

bool Read(const std::string& path, Rgba& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), image.message);
    png_image_free(&image);
    return false;
  }
  return picture.width > 0 && picture.height > 0;
}

bool Write(const std::string& path, const Rgba& icon) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(icon.width);
  image.height = static_cast<png_uint_32>(icon.height);
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, path.c_str(), 0, icon.pixels.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

// How much of source pixel i, of width 1, lies inside [from, to).
double Overlap(int i, double from, double to) {
  return std::max(0.0, std::min(to, i + 1.0) - std::max(from, static_cast<double>(i)));
}

Rgba Fit(const Rgba& picture, int size) {
  const double scale = static_cast<double>(size) / std::max(picture.width, picture.height);
  const int width = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, size);
  const int height = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, size);
  const int left = (size - width) / 2;
  const int top = (size - height) / 2;
  const double stepX = static_cast<double>(picture.width) / width;
  const double stepY = static_cast<double>(picture.height) / height;

  Rgba icon;
  icon.width = size;
  icon.height = size;
  icon.pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  for (int y = 0; y < height; ++y) {
    const double y0 = y * stepY;
    const double y1 = (y + 1) * stepY;
    for (int x = 0; x < width; ++x) {
      const double x0 = x * stepX;
      const double x1 = (x + 1) * stepX;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      for (int sy = static_cast<int>(y0); sy < picture.height && sy < y1; ++sy) {
        const double wy = Overlap(sy, y0, y1);
        for (int sx = static_cast<int>(x0); sx < picture.width && sx < x1; ++sx) {
          const double w = wy * Overlap(sx, x0, x1);
          const unsigned char* p =
              &picture.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(picture.width) + static_cast<size_t>(sx)) *
                              4];
          const double alpha = w * p[3];
          for (int c = 0; c < 3; ++c) sum[c] += alpha * p[c];
          sum[3] += alpha;
          area += w;
        }
      }
      unsigned char* out =
          &icon.pixels[(static_cast<size_t>(top + y) * static_cast<size_t>(size) + static_cast<size_t>(left + x)) * 4];
      if (sum[3] > 0) {
        for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(std::lround(sum[c] / sum[3]));
      }
      out[3] = static_cast<unsigned char>(std::lround(area > 0 ? sum[3] / area : 0));
    }
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: make_icons PICTURE.png FOLDER NAME SIZE...\n");
    return 1;
  }
  Rgba picture;
  if (!Read(argv[1], picture)) return 1;
  const std::filesystem::path folder = argv[2];
  const std::string name = argv[3];
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 1 || size > 1024) {
      std::fprintf(stderr, "make_icons: %s is not an icon size (1 to 1024)\n", argv[i]);
      return 1;
    }
    const std::string side = std::to_string(size);
    const std::filesystem::path apps = folder / (side + "x" + side) / "apps";
    std::error_code error;
    std::filesystem::create_directories(apps, error);
    if (error) {
      std::fprintf(stderr, "make_icons: %s: %s\n", apps.c_str(), error.message().c_str());
      return 1;
    }
    if (!Write((apps / (name + ".png")).string(), Fit(picture, size))) return 1;
  }
  return 0;
}
