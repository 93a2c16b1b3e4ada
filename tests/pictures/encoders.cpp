/*
 * Makes pictures for tests and encodes them in memory as JPEG, PNG, GIF, TIFF, BMP, icon and PAM
 * files. Most functions take a Pixels, whose samples lie in B, G, R, A order, so each writer
 * reorders them into what its format stores. JPEG, PNG, GIF and TIFF go through their libraries,
 * while BMP, icons and PAM are put together byte by byte. Palettise and PutRows serve both BMP
 * writers, and Palettise the palette TIFF too. The functions keep no state between calls, so the
 * same arguments give the same picture.
 */
#include "encoders.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "codecs.h"

namespace {

// Packs the colour into 24 bits as a map key. The alpha byte is left out, so pixels that differ
// only in alpha share one palette entry.
std::uint32_t Key(const std::uint8_t* bgr) {
  return std::uint32_t{bgr[0]} | (std::uint32_t{bgr[1]} << 8) | (std::uint32_t{bgr[2]} << 16);
}

// The picture's colours as a palette (B, G, R), and each pixel's index.
void Palettise(const Pixels& pixels, std::vector<std::uint8_t>& palette, std::vector<std::uint8_t>& indices) {
  // Both output vectors are appended to, so they must come in empty for the indices to match the
  // palette.
  std::map<std::uint32_t, std::uint8_t> seen;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      const std::uint8_t* p = pixels.at(x, y);
      // The size is taken before the insertion, so a new colour gets the number of colours found
      // earlier: the first is 0, the second 1. A colour already seen keeps its old index, and the
      // palette therefore stands in order of first appearance.
      auto [it, added] = seen.try_emplace(Key(p), static_cast<std::uint8_t>(seen.size()));
      if (added) palette.insert(palette.end(), p, p + 3);
      indices.push_back(it->second);
    }
  }
  // Index 256 would already have wrapped to 0 in its byte, so the result is thrown away here
  // rather than returned with two colours under one index.
  if (seen.size() > 256) throw std::runtime_error("too many colours for a palette");
}

// BMP rows are padded to whole 32-bit words. A row 5 pixels wide at 24 bits has 120 bits, (120 +
// 31) / 32 gives 4 words, hence 16 bytes.
std::uint32_t RowBytes(std::uint32_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

// Colour rows of a BMP, bottom-up unless topDown, for every depth but 16.
void PutRows(std::vector<std::uint8_t>& out, const Pixels& pixels, unsigned bits,
             const std::vector<std::uint8_t>& indices, bool topDown, bool alphaBytes, std::uint8_t filler) {
  const std::uint32_t rowBytes = RowBytes(pixels.width, bits);
  for (std::uint32_t i = 0; i < pixels.height; ++i) {
    // Rows go out in file order while y counts from the top of the picture, so without topDown the
    // first row written is the last of the picture.
    const std::uint32_t y = topDown ? i : pixels.height - 1 - i;
    // Starting from zeros gives the padding its value and lets the packed indices below be merged
    // in with OR.
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      const std::uint8_t* p = pixels.at(x, y);
      if (bits <= 8) {
        const std::uint32_t bit = x * bits;
        // Packs indices from the high bits down. At 4 bits, pixel 0 is shifted by 4 and pixel 1 by
        // 0; at 1 bit, pixel 9 goes to byte 1, shifted by 6. Each index must be below 1 << bits,
        // or its upper bits would run into the neighbouring pixel.
        row[bit / 8] |= static_cast<std::uint8_t>(indices[std::size_t{y} * pixels.width + x] << (8 - bits - bit % 8));
      } else if (bits == 24) {
        std::memcpy(&row[3 * x], p, 3);
      } else if (bits == 16) {
        // 5-5-5, or 5-6-5 when filler says so
        const std::uint32_t b = p[0], g = p[1], r = p[2];
        // Channels are cut to their top bits, not rounded. Pure red becomes 0xF800 in 5-6-5 and
        // 0x7C00 in 5-5-5, where alpha of 128 or more also sets the top bit, making 0xFC00.
        const std::uint32_t value =
            filler == 6 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                        : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3) | ((p[3] >= 128 ? 1u : 0u) << 15);
        row[2 * x] = static_cast<std::uint8_t>(value);
        row[2 * x + 1] = static_cast<std::uint8_t>(value >> 8);
      } else {
        std::memcpy(&row[4 * x], p, 3);
        // The fourth byte carries the alpha only when asked; otherwise it is the filler, the same
        // in every pixel.
        row[4 * x + 3] = alphaBytes ? p[3] : filler;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
}

}  // namespace

// Fills a picture by formula, each channel wrapping at 256, so neighbouring pixels differ sharply
// and a swapped channel or shifted row shows up. Green depends on y alone.
Pixels Gradient(std::uint32_t width, std::uint32_t height, bool withAlpha) {
  Pixels pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.at(x, y);
      p[0] = static_cast<std::uint8_t>(x * 37 + y * 5);
      p[1] = static_cast<std::uint8_t>(y * 59 + 11);
      p[2] = static_cast<std::uint8_t>((x + y) * 23 + 200);
      // As 7 and 13 both leave 1 when divided by 3, the test picks the pixels where x + y is a
      // multiple of 3 and makes them fully transparent, though their colour stays. Pixel (1, 0)
      // gets 40 + 30 = 70.
      p[3] = withAlpha ? static_cast<std::uint8_t>((x * 7 + y * 13) % 3 == 0 ? 0 : x * 40 + y * 9 + 30) : 255;
    }
  }
  return pixels;
}

// Four flat areas, with the colours given as B, G, R in the order top left, top right, bottom
// left, bottom right. An odd size gives the extra column or row to the right or bottom: at width
// 5, columns 0 and 1 are left and 2 to 4 are right.
Pixels Quadrants(std::uint32_t width, std::uint32_t height, const std::uint8_t (&colours)[4][3]) {
  Pixels pixels{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* c = colours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
      std::uint8_t* p = pixels.at(x, y);
      std::memcpy(p, c, 3);
      p[3] = 255;
    }
  }
  return pixels;
}

// Hands CompressJpeg two callbacks, one that sets the compressor's options and one that fills a
// row of samples on request. Grey wins when both grey and cmyk are set, in the choice of
// components and in the row callback alike, which must agree.
std::vector<std::uint8_t> EncodeJpeg(const Pixels& pixels, const JpegOptions& options) {
  const int components = options.grey ? 1 : options.cmyk ? 4 : 3;
  const J_COLOR_SPACE space = options.grey ? JCS_GRAYSCALE : options.cmyk ? JCS_CMYK : JCS_RGB;
  auto configure = [&](jpeg_compress_struct& info) {
    jpeg_set_quality(&info, options.quality, TRUE);
    if (!options.subsampled) {
      for (int i = 0; i < info.num_components; ++i) {
        // Equal factors for every component mean that none is stored at lower resolution, so
        // colour edges are not blurred by chroma subsampling.
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
      }
    }
    if (options.progressive) jpeg_simple_progression(&info);
  };
  auto row = [&](std::uint32_t y, JSAMPLE* samples) {
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      const std::uint8_t* p = pixels.at(x, y);
      if (options.grey) {
        // Grey is taken from red alone, with no weighting of the three channels, so the source
        // picture should be grey itself for the result to match it.
        samples[x] = p[2];
      } else if (options.cmyk) {
        // Inverted: each stored value is 255 - ink; colour = stored * stored K / 255.
        const unsigned k = std::max({p[0], p[1], p[2]});
        for (int c = 0; c < 3; ++c) {
          samples[4 * x + static_cast<std::size_t>(c)] =
              static_cast<JSAMPLE>(k == 0 ? 0 : (p[2 - c] * 255u + k / 2) / k);
        }
        samples[4 * x + 3] = static_cast<JSAMPLE>(k);
      } else {
        samples[3 * x] = p[2];
        samples[3 * x + 1] = p[1];
        samples[3 * x + 2] = p[0];
      }
    }
  };
  return CompressJpeg(pixels.width, pixels.height, components, space, configure, row);
}

// Uses libpng's simplified interface, which wants the whole picture at once as 8-bit samples. A
// row stride of 0 means rows without gaps, as the vector holds them.
std::vector<std::uint8_t> EncodePng(const Pixels& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = pixels.width;
  image.height = pixels.height;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // With no buffer given, this call only works out the size, which the second call then takes as
  // the room it has and replaces with the bytes written.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.bgra.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("png_image_write_to_memory: ") + image.message);
  }
  std::vector<std::uint8_t> bytes(size);
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.bgra.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("png_image_write_to_memory: ") + image.message);
  }
  bytes.resize(size);
  return bytes;
}

// Stops the build if the defaults of NoisePngOptions ever stop being the libpng constants meant
// here.
static_assert(NoisePngOptions{}.colour == PNG_COLOR_TYPE_RGB_ALPHA && NoisePngOptions{}.filters == PNG_ALL_FILTERS);

// Writes an 8-bit RGB or RGBA picture of a gradient plus a little noise, with filters,
// compression, interlacing and chunk size as asked. The noise depends only on the seed and the
// order of the samples, so a failing case can be made again.
std::vector<std::uint8_t> NoisePng(std::uint32_t width, std::uint32_t height, const NoisePngOptions& how,
                                   unsigned seed) {
  std::vector<std::uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error in a later call by jumping back to this point, where the write
  // structures are released and the failure becomes an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the picture");
  }
  png_set_write_fn(png, &file, AppendPng, nullptr);
  png_set_IHDR(png, info, width, height, 8, how.colour, how.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, how.filters);
  png_set_compression_level(png, how.level);
  png_set_compression_window_bits(png, how.windowBits);
  // libpng sends out an image data chunk whenever this buffer is full, so its size decides into
  // how many chunks the compressed data is split.
  png_set_compression_buffer_size(png, how.chunkBytes);
  png_color_16 key{};
  key.red = 10;
  key.green = 20;
  key.blue = 30;
  if (how.transparency) png_set_tRNS(png, info, nullptr, 0, &key);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Comment");
  text.text = const_cast<png_charp>("before the image data");
  // Text set before png_write_info lands ahead of the image data.
  if (how.text) png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  const unsigned channels = how.colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
  // Gives 7 passes for Adam7 and 1 otherwise. In every pass libpng is handed all rows at full
  // width and picks out the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  std::vector<std::uint8_t> row(std::size_t{width} * channels);
  unsigned state = seed;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        for (unsigned c = 0; c < channels; ++c) {
          // A linear congruential step; the top four bits add 0 to 15 to the gradient. The state
          // runs on through the passes, so an interlaced picture does not hold the same pixels as
          // a plain one from the same seed.
          state = state * 1103515245u + 12345u;
          row[std::size_t{x} * channels + c] = static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) + (state >> 28));
        }
      }
      // Some pixels of the transparent colour.
      if (how.transparency && width > 1) {
        row[0] = 0;
        row[1] = 10;
        row[2] = 0;
        row[3] = 20;
        row[4] = 0;
        row[5] = 30;
      }
      png_write_row(png, row.data());
    }
  }
  // png_write_end writes only text that has not gone out yet, so the first comment is not repeated
  // and this one follows the image data.
  if (how.text) {
    text.text = const_cast<png_charp>("after the image data");
    png_set_text(png, info, &text, 1);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return file;
}

std::vector<std::uint8_t> EncodeGif(const GifFrame& frame) {
  std::vector<std::uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, AppendGif, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpen failed");
  // The colour map has 256 entries however short the palette is, since giflib wants a power of
  // two; the unused ones stay black.
  std::vector<GifColorType> colours(256);
  for (std::size_t i = 0; i * 3 < frame.palette.size() && i < 256; ++i) {
    colours[i] = {frame.palette[3 * i + 2], frame.palette[3 * i + 1], frame.palette[3 * i]};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, static_cast<int>(frame.screenWidth), static_cast<int>(frame.screenHeight), 8, 0, map);
  if (frame.transparent >= 0) {
    // The first byte's lowest bit says that a transparent index follows, and the last byte is that
    // index. The block applies to the next image, so it has to come before the image description;
    // a negative index leaves it out.
    const GifByteType control[] = {1, 0, 0, static_cast<GifByteType>(frame.transparent)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
  }
  EGifPutImageDesc(gif, static_cast<int>(frame.left), static_cast<int>(frame.top), static_cast<int>(frame.width),
                   static_cast<int>(frame.height), frame.interlaced, nullptr);
  // giflib stores lines in the order it is given them, so the interlaced order has to be made
  // here. For a height of 10 it is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  std::vector<std::uint32_t> order;
  if (frame.interlaced) {
    const std::uint32_t start[] = {0, 4, 2, 1};
    const std::uint32_t step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (std::uint32_t y = start[pass]; y < frame.height; y += step[pass]) order.push_back(y);
    }
  } else {
    for (std::uint32_t y = 0; y < frame.height; ++y) order.push_back(y);
  }
  for (const std::uint32_t y : order) {
    // Each line is copied because EGifPutLine takes a pointer to data it may change, while the
    // frame is const.
    std::vector<GifPixelType> line(frame.indices.begin() + std::ptrdiff_t{y} * frame.width,
                                   frame.indices.begin() + std::ptrdiff_t{y + 1} * frame.width);
    EGifPutLine(gif, line.data(), static_cast<int>(frame.width));
  }
  // A second frame that must never be shown.
  EGifPutImageDesc(gif, 0, 0, static_cast<int>(frame.screenWidth), static_cast<int>(frame.screenHeight), false,
                   nullptr);
  std::vector<GifPixelType> zeros(frame.screenWidth, 0);
  for (std::uint32_t y = 0; y < frame.screenHeight; ++y) EGifPutLine(gif, zeros.data(), static_cast<int>(zeros.size()));
  // Closing writes the end of the file, so bytes is complete only after this. The map made above
  // is still ours, as giflib keeps a copy of its own.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

namespace {

// Writes one or two pages of the same picture, setting all tags of a page before its pixels, as
// libtiff fixes the layout once data is written. The sample and fileRow lambdas hide layout and
// orientation from the three ways of writing: tiles, separate planes and interleaved rows.
void WriteTiffPages(TIFF* tiff, const Pixels& pixels, const TiffOptions& options) {
  using L = TiffOptions::Layout;
  const bool grey = options.layout == L::kGrey || options.layout == L::kGreyInverted;
  const bool alpha = options.layout == L::kRgbaStraight || options.layout == L::kRgbaPremultiplied;
  const std::uint16_t samples = grey || options.layout == L::kPalette ? 1 : alpha ? 4 : 3;
  const std::uint16_t bits = options.layout == L::kRgb16 ? 16 : 8;
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> indices;
  if (options.layout == L::kPalette) Palettise(pixels, palette, indices);

  for (int page = 0; page < (options.secondPage ? 2 : 1); ++page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, pixels.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, pixels.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, options.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, options.bottomUp ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT);
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    if (options.layout == L::kGrey) photometric = PHOTOMETRIC_MINISBLACK;
    if (options.layout == L::kGreyInverted) photometric = PHOTOMETRIC_MINISWHITE;
    if (options.layout == L::kPalette) photometric = PHOTOMETRIC_PALETTE;
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    if (alpha) {
      const std::uint16_t kind[] = {static_cast<std::uint16_t>(
          options.layout == L::kRgbaStraight ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA)};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kind);
    }
    if (options.layout == L::kPalette) {
      std::vector<std::uint16_t> map[3];
      // libtiff reads as many entries from each array as the sample depth allows, 256 at 8 bits,
      // so all three are filled to that length whatever the palette's size.
      for (auto& m : map) m.assign(256, 0);
      // Colour map entries are 16 bits wide, and multiplying by 257 takes 0 to 0 and 255 to 65535.
      // The index 2 - c turns B, G, R into the red, green and blue arrays.
      for (std::size_t i = 0; i * 3 < palette.size(); ++i) {
        for (int c = 0; c < 3; ++c)
          map[c][i] = static_cast<std::uint16_t>(palette[3 * i + 2 - static_cast<std::size_t>(c)] * 257);
      }
      TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // One sample of pixel (x, y), for plane `s`, in the page's own values.
    auto sample = [&](std::uint32_t x, std::uint32_t y, std::uint16_t s) -> unsigned {
      const std::uint8_t* p = pixels.at(x, y);
      unsigned v = 0;
      // Palette indices are returned as they are, so neither the grey and alpha rules nor the
      // second page's inversion touches them.
      if (options.layout == L::kPalette) return indices[std::size_t{y} * pixels.width + x];
      if (grey)
        v = options.layout == L::kGreyInverted ? 255u - p[2] : p[2];
      else if (s < 3)
        v = p[2 - s];
      else
        v = p[3];
      // Scales colour by alpha, rounded to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
      // 100. The alpha sample itself is left alone.
      if (options.layout == L::kRgbaPremultiplied && s < 3) v = (v * p[3] + 127) / 255;
      // The second page holds the negative, so a reader that picks the wrong page gives visibly
      // different pixels.
      if (page == 1) v = 255 - v;
      return v;
    };
    // Maps a row of the file to a row of the picture. With bottomUp, file row 0 is the picture's
    // last row, in line with the orientation tag set above.
    auto fileRow = [&](std::uint32_t row) { return options.bottomUp ? pixels.height - 1 - row : row; };
    const std::size_t bytesPerSample = bits / 8;
    if (options.tiled) {
      const std::uint32_t tile = 16;
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
      std::vector<std::uint8_t> buffer(std::size_t{tile} * tile * samples * bytesPerSample);
      for (std::uint32_t ty = 0; ty < pixels.height; ty += tile) {
        for (std::uint32_t tx = 0; tx < pixels.width; tx += tile) {
          // Tiles have full size even at the right and bottom edges. In a picture 20 wide, the
          // second tile has 4 columns of pixels, and clearing keeps the other 12 from showing the
          // previous tile's data.
          std::fill(buffer.begin(), buffer.end(), 0);
          for (std::uint32_t y = ty; y < std::min(ty + tile, pixels.height); ++y) {
            for (std::uint32_t x = tx; x < std::min(tx + tile, pixels.width); ++x) {
              for (std::uint16_t s = 0; s < samples; ++s) {
                buffer[((y - ty) * tile + (x - tx)) * samples + s] =
                    static_cast<std::uint8_t>(sample(x, fileRow(y), s));
              }
            }
          }
          TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0);
        }
      }
    } else if (options.separatePlanes) {
      std::vector<std::uint8_t> row(pixels.width * bytesPerSample);
      // Each plane has strips of its own, so all rows of one plane are written before the next is
      // begun.
      for (std::uint16_t s = 0; s < samples; ++s) {
        for (std::uint32_t y = 0; y < pixels.height; ++y) {
          for (std::uint32_t x = 0; x < pixels.width; ++x) row[x] = static_cast<std::uint8_t>(sample(x, fileRow(y), s));
          TIFFWriteScanline(tiff, row.data(), y, s);
        }
      }
    } else {
      std::vector<std::uint8_t> row(std::size_t{pixels.width} * samples * bytesPerSample);
      for (std::uint32_t y = 0; y < pixels.height; ++y) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
          for (std::uint16_t s = 0; s < samples; ++s) {
            const unsigned v = sample(x, fileRow(y), s);
            const std::size_t at = (std::size_t{x} * samples + s) * bytesPerSample;
            if (bits == 16) {
              // Widens 8 bits to the full 16-bit range, so 0x12 becomes 0x1212. The value is
              // copied in the machine's own byte order, which is what libtiff expects from its
              // caller.
              const auto wide = static_cast<std::uint16_t>(v * 257);
              std::memcpy(&row[at], &wide, 2);
            } else {
              row[at] = static_cast<std::uint8_t>(v);
            }
          }
        }
        TIFFWriteScanline(tiff, row.data(), y, 0);
      }
    }
    // Ends the page and leaves an empty directory, which is why the loop sets every tag again for
    // the second one.
    TIFFWriteDirectory(tiff);
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeTiff(const Pixels& pixels, const TiffOptions& options) {
  return WriteTiff("w", [&](TIFF* tiff) { WriteTiffPages(tiff, pixels, options); });
}

// Builds the file front to back, leaving the file size and pixel offset as zeros until the lengths
// are known. The value of options.header is also the header's size in bytes, which is why it can
// be written out and compared.
std::vector<std::uint8_t> EncodeBmp(const Pixels& pixels, const BmpOptions& options) {
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> indices;
  if (options.bits <= 8) Palettise(pixels, palette, indices);
  const bool core = options.header == BmpOptions::kCore;
  const std::size_t paletteEntries = palette.size() / 3;
  std::vector<std::uint8_t> out{'B', 'M'};
  PutLe32(out, 0);  // file size, set below
  PutLe32(out, 0);
  PutLe32(out, 0);  // pixel offset, set below
  const std::uint32_t headerSize = options.header;
  PutLe32(out, headerSize);
  if (core) {
    PutLe16(out, pixels.width);
    PutLe16(out, pixels.height);
    PutLe16(out, 1);
    PutLe16(out, options.bits);
  } else {
    PutLe32(out, pixels.width);
    // A negative height marks rows stored from the top down; 3 rows are written as 0xFFFFFFFD.
    PutLe32(out,
            options.topDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(pixels.height)) : pixels.height);
    PutLe16(out, 1);
    PutLe16(out, options.bits);
    // Compression 3 says that channel masks are given, 0 that the pixels have the standard layout.
    PutLe32(out, options.bitfields ? 3 : 0);
    PutLe32(out, 0);
    PutLe32(out, 2835);
    PutLe32(out, 2835);
    PutLe32(out, options.bits <= 8 ? static_cast<std::uint32_t>(paletteEntries) : 0);
    PutLe32(out, 0);
    const std::uint32_t masks16[] = {0xF800, 0x07E0, 0x001F, 0};
    const std::uint32_t masks32[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::uint32_t* masks = options.bits == 16 ? masks16 : masks32;
    // From version 4 on, the masks, alpha included, are fields of the header. The shorter header
    // has only the three colour masks, placed right after it, and no way to declare alpha.
    if (options.header >= BmpOptions::kV4) {
      for (int i = 0; i < 4; ++i) PutLe32(out, options.bitfields ? masks[i] : 0);
      // The colour space sRGB, a 32-bit constant whose low byte comes first in the file. The
      // resize then fills the remaining header fields with zeros, counting the 14 bytes of the
      // file header.
      out.insert(out.end(), {'B', 'G', 'R', 's'});
      out.resize(14 + headerSize, 0);
    } else if (options.bitfields) {
      for (int i = 0; i < 3; ++i) PutLe32(out, masks[i]);
    }
  }
  for (std::size_t i = 0; i < paletteEntries; ++i) {
    out.insert(out.end(), palette.begin() + static_cast<std::ptrdiff_t>(3 * i),
               palette.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
    // The core header's palette has three bytes an entry, the later ones a fourth, unused byte.
    if (!core) out.push_back(0);
  }
  // Taken only now, since header size, masks and palette all move the start of the pixels.
  SetLe32(out, 10, static_cast<std::uint32_t>(out.size()));
  const bool alphaMask = options.bitfields && options.bits == 32 && options.header >= BmpOptions::kV4;
  // The last argument does two jobs in PutRows: at 16 bits, 6 selects 5-6-5 to match masks16, and
  // at 32 bits it is the fourth byte where no alpha mask was declared. 0x5A is neither 0 nor 255,
  // so a decoder that wrongly takes that byte for alpha shows it.
  PutRows(out, pixels, options.bits, indices, options.topDown, alphaMask, options.bitfields ? 6 : 0x5A);
  SetLe32(out, 2, static_cast<std::uint32_t>(out.size()));
  return out;
}

// Writes a picture as an icon stores it: no file header, the colour rows, then a one-bit mask. The
// result can serve as the data of an EncodeIco entry.
std::vector<std::uint8_t> EncodeIconBmp(const Pixels& pixels, unsigned bits, bool alphaBytes) {
  std::vector<std::uint8_t> palette;
  std::vector<std::uint8_t> indices;
  if (bits <= 8) Palettise(pixels, palette, indices);
  std::vector<std::uint8_t> out;
  PutLe32(out, 40);
  PutLe32(out, pixels.width);
  // The height field counts the colour rows and the mask rows together.
  PutLe32(out, pixels.height * 2);
  PutLe16(out, 1);
  PutLe16(out, bits);
  for (int i = 0; i < 6; ++i) PutLe32(out, 0);
  if (bits <= 8) {
    // The colour count in the header is left 0, which means a full table, so the palette is padded
    // with black to 1 << bits entries. At 4 bits that is 48 bytes here, 16 colours.
    palette.resize(3u << bits, 0);
    for (std::size_t i = 0; i < palette.size() / 3; ++i) {
      out.insert(out.end(), palette.begin() + static_cast<std::ptrdiff_t>(3 * i),
                 palette.begin() + static_cast<std::ptrdiff_t>(3 * i + 3));
      out.push_back(0);
    }
  }
  PutRows(out, pixels, bits, indices, false, alphaBytes, 0);
  const std::uint32_t maskRow = RowBytes(pixels.width, 1);
  for (std::uint32_t i = 0; i < pixels.height; ++i) {
    const std::uint32_t y = pixels.height - 1 - i;
    std::vector<std::uint8_t> row(maskRow, 0);
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      // A set bit means transparent, and only alpha 0 sets it; partly transparent pixels count as
      // opaque in the mask. Pixel 10 is bit 0x20 of byte 1.
      if (pixels.at(x, y)[3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Writes the directory first and the images after it, in the same order, which the running offset
// relies on. With two entries the first image starts at 6 + 32 = 38 and the second at 38 plus the
// first one's size.
std::vector<std::uint8_t> EncodeIco(const std::vector<IconEntry>& entries) {
  std::vector<std::uint8_t> out;
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const IconEntry& entry : entries) {
    // The size has one byte, in which 0 stands for 256.
    out.push_back(static_cast<std::uint8_t>(entry.width >= 256 ? 0 : entry.width));
    out.push_back(static_cast<std::uint8_t>(entry.height >= 256 ? 0 : entry.height));
    out.push_back(0);
    out.push_back(0);
    PutLe16(out, 1);
    PutLe16(out, entry.bits);
    PutLe32(out, static_cast<std::uint32_t>(entry.data.size()));
    PutLe32(out, offset);
    offset += static_cast<std::uint32_t>(entry.data.size());
  }
  for (const IconEntry& entry : entries) out.insert(out.end(), entry.data.begin(), entry.data.end());
  return out;
}

// Wraps run-length data in a BMP with a fixed palette of four colours. The data is stored as
// given, including any end markers, so tests can pass broken streams; bits should be 8 or 4,
// matching the compression value.
std::vector<std::uint8_t> RleBmp(std::uint32_t width, std::uint32_t height, unsigned bits,
                                 const std::vector<std::uint8_t>& data) {
  // The pixel offset is 70: file header, info header and four palette entries of four bytes.
  std::vector<std::uint8_t> out = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 16, 0, 0, 0, 40, 0, 0, 0};
  PutLe32(out, width);
  PutLe32(out, height);
  out.insert(out.end(), {1, 0, static_cast<std::uint8_t>(bits), 0});
  PutLe32(out, bits == 8 ? 1 : 2);
  PutLe32(out, static_cast<std::uint32_t>(data.size()));
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, 4);
  PutLe32(out, 0);
  out.insert(out.end(), {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0});  // blue, green, red, grey
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// ImageMagick reads PAM exactly, with no colour management.
std::vector<std::uint8_t> EncodePam(const Pixels& pixels, bool alpha) {
  const std::string header = "P7\nWIDTH " + std::to_string(pixels.width) + "\nHEIGHT " + std::to_string(pixels.height) +
                             "\nDEPTH " + (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " +
                             (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  // Samples follow the header directly in R, G, B order, with no padding between rows, so the
  // pixels can be walked as one run.
  for (std::size_t i = 0; i < pixels.bgra.size(); i += 4) {
    bytes.insert(bytes.end(), {pixels.bgra[i + 2], pixels.bgra[i + 1], pixels.bgra[i]});
    if (alpha) bytes.push_back(pixels.bgra[i + 3]);
  }
  return bytes;
}
