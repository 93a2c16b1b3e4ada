// Writes the fuzzers' seed corpus (tests/fuzz/seeds): one small file of every
// format and variant the GDI+ layer reads, so that fuzzing starts inside each
// decoder's every path instead of having to find the formats first.
//
//   make_seeds <folder>
//
// PNG, JPEG, GIF and TIFF are written by their own libraries (through
// tests/pictures/codecs.h), BMP and ICO byte by byte. The pictures are small gradients with varied alpha; the files are
// committed, so this is run again only when a variant is added.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs.h"
#include "crafted.h"
#include "structured.h"

namespace {

// Set once by main before the first Save, and the only state the Make functions share, so the
// order in which main calls them does not matter.
std::filesystem::path folder;

// Ends the whole run with status 1 at the first write reported as failed, so a run that returns 0
// had no such failure.
void Save(const std::string& name, const Bytes& bytes) {
  if (!WriteFile(folder / name, bytes)) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", name.c_str());
    std::exit(1);
  }
}

// The sample (0..255) of channel c at (x, y) of a w x h gradient.
std::uint8_t Sample(unsigned x, unsigned y, unsigned c, unsigned w, unsigned h) {
  // Divides by w - 1 and h - 1, so both sides must be at least 2. The division truncates: for w =
  // 13, x = 6 gives 6 * 255 / 12 = 127, while the first column gives 0 and the last 255.
  switch (c) {
    case 0:
      return static_cast<std::uint8_t>(x * 255 / (w - 1));  // red
    case 1:
      return static_cast<std::uint8_t>(y * 255 / (h - 1));  // green
    case 2:
      return static_cast<std::uint8_t>((x + y) * 255 / (w + h - 2));  // blue
    default:
      // Every fourth column is fully transparent, which the icons' AND masks rely on. Elsewhere
      // alpha falls by 16 a row, to 15 in row 15; beyond that the cast wraps, so row 16 of the
      // 18-row CMYK JPEGs has 255 again.
      return static_cast<std::uint8_t>(x % 4 == 0 ? 0 : 255 - y * 16);  // alpha
  }
}

// ---- PNG ----------------------------------------------------------------------

Bytes Png(int colourType, int depth, bool interlaced, bool transparency) {
  // A width of 13 leaves the last byte of a row partly filled at depths below 8: at 1 bit a row
  // takes 2 bytes and 3 bits of the second stay unused.
  const unsigned w = 13, h = 9;
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so it has to stand before the calls
  // that write. Nothing is freed on that path, because the process ends.
  if (setjmp(png_jmpbuf(png))) std::exit(1);
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, w, h, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The number of palette entries, 2 at depth 1 and 256 at depth 8. It is at least 2, so the
  // division by levels - 1 below never divides by zero.
  const int levels = 1 << std::min(depth, 8);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette(static_cast<std::size_t>(levels));
    std::vector<png_byte> alpha(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
      palette[i] = {static_cast<png_byte>(i * 255 / (levels - 1)), static_cast<png_byte>(255 - i * 7),
                    static_cast<png_byte>(i * 3)};
      alpha[i] = static_cast<png_byte>(i % 3 == 0 ? 0 : 255 - i);
    }
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Gives alpha to fewer entries than the palette has: 3 of 4 at depth 2, 129 of 256 at depth 8.
    // PNG treats the entries without one as opaque, so a reader has to fill in the rest.
    if (transparency) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size() / 2 + 1), nullptr);
  } else if (transparency) {
    png_color_16 key{};
    // The sample value 0 is the transparent colour. In the 8-bit grey picture that is the whole
    // top row, as grey follows the green channel; in the 8-bit RGB one it is only the top left
    // pixel, where all three channels are 0.
    key.gray = key.red = key.green = key.blue = 0;
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_set_gAMA(png, info, 0.45455);
  png_write_info(png, info);
  // Asked of libpng rather than worked out from the colour type: 1 for grey and palette, 2 for
  // grey with alpha, 3 for RGB, 4 for RGBA.
  const int channels = png_get_channels(png, info);
  const int maximum = (1 << depth) - 1;
  std::vector<Bytes> rows(h);
  for (unsigned y = 0; y < h; ++y) {
    Bytes& row = rows[y];
    // The row must start as zeros, since samples narrower than a byte are ORed into it.
    row.assign(png_get_rowbytes(png, info), 0);
    for (unsigned x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Grey takes the green channel, grey and alpha the alpha too.
        const unsigned channel = colourType == PNG_COLOR_TYPE_PALETTE ? 0
                                 : channels <= 2                      ? (c == 0 ? 1u : 3u)
                                                                      : static_cast<unsigned>(c);
        unsigned value = Sample(x, y, channel, w, h);
        if (depth == 16) {
          // Spreads 0..255 over 0..65535, then adds x so that the low byte differs from the high
          // one: 21 at x = 1 gives 5398, stored as 0x15 0x16. A reader that mixes up the two bytes
          // gets another picture. Sums above 65535 keep their low 16 bits.
          value = value * 257 + x;
          const std::size_t at = (std::size_t{x} * channels + c) * 2;
          // PNG stores 16-bit samples high byte first.
          row[at] = static_cast<std::uint8_t>(value >> 8);
          row[at + 1] = static_cast<std::uint8_t>(value);
        } else {
          value = value * maximum / 255;
          // Counts bits from the row's left edge; the leftmost pixel takes the highest bits of its
          // byte. At depth 2 with one channel, x = 5 starts at bit 10, which is byte 1 shifted
          // left by 8 - 2 - 2 = 4.
          const std::size_t bit = (std::size_t{x} * channels + c) * depth;
          row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
        }
      }
    }
  }
  // png_write_image needs all the rows at once, because it goes over them several times for an
  // interlaced picture. The pointers stay good only while rows is not changed.
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

void MakePngs() {
  struct Variant {
    const char* name;
    int type, depth;
    bool interlaced, transparency;
  };
  // PNG limits the pairs: a palette has at most 8 bits, and RGB and the alpha types have 8 or 16.
  // A tRNS chunk is not allowed beside an alpha channel, so transparency is set for grey, RGB and
  // palette alone.
  const Variant variants[] = {
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
      {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
      {"grey4-interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false},
      {"grey8-trns", PNG_COLOR_TYPE_GRAY, 8, false, true},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
      {"rgb8-trns-interlaced", PNG_COLOR_TYPE_RGB, 8, true, true},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, false},
      {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
      {"palette2-trns", PNG_COLOR_TYPE_PALETTE, 2, false, true},
      {"palette4-interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, false},
      {"palette8-trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
      {"grey-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
      {"grey-alpha16-interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
      {"rgba8-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
  };
  for (const Variant& v : variants)
    Save(std::string("png-") + v.name + ".png", Png(v.type, v.depth, v.interlaced, v.transparency));
}

// ---- JPEG ---------------------------------------------------------------------

struct JpegVariant {
  const char* name;
  // The colour space of the rows handed to libjpeg, and the one it converts them to for the file.
  // The pair must be a conversion libjpeg offers, such as RGB to YCbCr or CMYK to YCCK.
  J_COLOR_SPACE input, stored;
  bool progressive, arithmetic, subsampled, optimised;
  // Rows of coding blocks between restart markers; 0 writes no markers.
  unsigned restartRows;
};

Bytes Jpeg(const JpegVariant& v) {
  // Neither side is a multiple of 16, and 18 is not one of 8 either, so the blocks at the edges
  // are only partly covered by the picture and the decoder has to cut them off.
  const unsigned w = 24, h = 18;
  const int components = v.input == JCS_GRAYSCALE ? 1 : v.input == JCS_CMYK ? 4 : 3;
  auto configure = [&](jpeg_compress_struct& info) {
    // Comes first because it fills in the components and their default sampling factors, which the
    // loop below overwrites. Called later, it would bring the subsampling back.
    jpeg_set_colorspace(&info, v.stored);
    jpeg_set_quality(&info, 75, TRUE);
    if (!v.subsampled) {
      // Equal factors for every component mean that no channel is stored at a lower resolution.
      for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    info.arith_code = v.arithmetic ? TRUE : FALSE;
    info.optimize_coding = v.optimised ? TRUE : FALSE;
    info.restart_in_rows = static_cast<int>(v.restartRows);
    // Builds its list of scans from the components and the stored colour space, so both must be
    // settled by now.
    if (v.progressive) jpeg_simple_progression(&info);
  };
  auto row = [&](std::uint32_t y, JSAMPLE* samples) {
    for (unsigned x = 0; x < w; ++x) {
      for (int c = 0; c < components; ++c) {
        // Samples lie interleaved, pixel by pixel. A grey picture takes the green gradient; the
        // fourth channel of CMYK takes the alpha pattern, so it has sharp vertical stripes.
        samples[std::size_t{x} * static_cast<unsigned>(components) + static_cast<unsigned>(c)] =
            components == 1 ? Sample(x, y, 1, w, h) : Sample(x, y, static_cast<unsigned>(c), w, h);
      }
    }
  };
  return CompressJpeg(w, h, components, v.input, configure, row);
}

void MakeJpegs() {
  const JpegVariant variants[] = {
      {"baseline", JCS_RGB, JCS_YCbCr, false, false, true, false, 0},
      {"baseline-444-restarts", JCS_RGB, JCS_YCbCr, false, false, false, false, 1},
      {"optimised", JCS_RGB, JCS_YCbCr, false, false, true, true, 0},
      {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, false, false, 0},
      {"rgb-stored", JCS_RGB, JCS_RGB, false, false, false, false, 0},
      {"cmyk", JCS_CMYK, JCS_CMYK, false, false, false, false, 0},
      {"ycck", JCS_CMYK, JCS_YCCK, false, false, true, false, 0},
      {"progressive", JCS_RGB, JCS_YCbCr, true, false, true, false, 0},
      {"progressive-grey", JCS_GRAYSCALE, JCS_GRAYSCALE, true, false, false, false, 0},
      {"arithmetic", JCS_RGB, JCS_YCbCr, false, true, true, false, 0},
      {"arithmetic-progressive", JCS_RGB, JCS_YCbCr, true, true, true, false, 0},
      {"arithmetic-progressive-cmyk", JCS_CMYK, JCS_CMYK, true, true, false, false, 1},
  };
  for (const JpegVariant& v : variants) Save(std::string("jpeg-") + v.name + ".jpg", Jpeg(v));
}

// ---- GIF ----------------------------------------------------------------------

struct GifVariant {
  const char* name;
  // With transparent, every frame gets a control extension; secondFrame adds one that covers the
  // whole screen.
  bool version89, interlaced, transparent, localPalette, secondFrame;
  unsigned left, top;  // of the frame on a 16 x 12 screen
};

Bytes Gif(const GifVariant& v) {
  // A frame must stay inside the screen, so left can be at most 5 and top at most 5. The
  // interlaced variant uses both limits: 5 + 11 = 16 and 5 + 7 = 12.
  const unsigned screenW = 16, screenH = 12, w = 11, h = 7;
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i] = {static_cast<GifByteType>(i * 17), static_cast<GifByteType>(255 - i * 9),
                  static_cast<GifByteType>(i * 5)};
  }
  // giflib takes only a power of two as the number of colours and makes its own copy of them,
  // which is freed at the end of this function.
  ColorMapObject* global = GifMakeMapObject(16, colours);
  // Must come before the screen descriptor, as that call writes the file's signature with the
  // version in it.
  EGifSetGifVersion(gif, v.version89);
  EGifPutScreenDesc(gif, screenW, screenH, 4, 3, global);
  auto frame = [&](unsigned left, unsigned top, unsigned fw, unsigned fh, bool local, int shift) {
    // A control extension applies to the image that follows it, so it is written before the image
    // descriptor. Colour 5 is the transparent one; it occurs in the frames' pattern, for example
    // at x = 5 in row 0 of the first frame.
    if (v.transparent) {
      GraphicsControlBlock control{};
      control.TransparentColor = 5;
      control.DisposalMode = DISPOSE_BACKGROUND;
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    ColorMapObject* palette = local ? GifMakeMapObject(16, colours) : nullptr;
    EGifPutImageDesc(gif, static_cast<int>(left), static_cast<int>(top), static_cast<int>(fw), static_cast<int>(fh),
                     v.interlaced, palette);
    // giflib takes the lines in the order they are stored: interlaced files
    // store every eighth line first, and so on.
    std::vector<unsigned> order;
    if (v.interlaced) {
      // For a frame of 7 lines the four passes give 0, then 4, then 2 and 6, then 1, 3 and 5.
      const unsigned starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (unsigned y = starts[pass]; y < fh; y += steps[pass]) order.push_back(y);
      }
    } else {
      for (unsigned y = 0; y < fh; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(fw);
    // The pattern depends on the line's place in the picture, not on its turn in the file, so a
    // reader that puts the lines back in order gets the same diagonal stripes as from a sequential
    // file.
    for (unsigned y : order) {
      for (unsigned x = 0; x < fw; ++x)
        line[x] = static_cast<GifPixelType>((x + y * 3 + static_cast<unsigned>(shift)) % 16);
      EGifPutLine(gif, line.data(), static_cast<int>(fw));
    }
    if (palette != nullptr) GifFreeMapObject(palette);
  };
  frame(v.left, v.top, w, h, v.localPalette, 0);
  // Has another size, place and shift than the first frame, so that a reader showing the wrong
  // frame, or both, gives a visibly different picture.
  if (v.secondFrame) frame(0, 0, screenW, screenH, false, 7);
  // Writes the end of the file, so out is complete only after this call. It also frees gif, which
  // must not be used again.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  return out;
}

void MakeGifs() {
  const GifVariant variants[] = {
      {"87a", false, false, false, false, false, 0, 0},
      {"89a-transparent-offset", true, false, true, false, false, 3, 2},
      {"interlaced", true, true, false, false, false, 5, 5},
      {"local-palette", true, false, false, true, false, 1, 4},
      {"two-frames", true, false, true, false, true, 2, 1},
  };
  for (const GifVariant& v : variants) Save(std::string("gif-") + v.name + ".gif", Gif(v));
}

// ---- TIFF ---------------------------------------------------------------------

struct TiffVariant {
  const char* name;
  const char* mode;  // "w", or "wb" big-endian, "w8" BigTIFF
  std::uint16_t compression;
  // Picks the samples per pixel, the bits per sample and the photometric tag together, as
  // WriteTiffVariant sets them.
  enum { kRgb, kRgba, kGrey, kGrey16, kBilevel, kPalette4, kYCbCr } layout;
  bool tiled, separate, predictor;
};

void WriteTiffVariant(TIFF* tiff, const TiffVariant& v) {
  // Tile sides must be multiples of 16, so a 16 x 16 picture is exactly one tile and a whole plane
  // can be written as that tile.
  const unsigned w = 16, h = 16;
  std::uint16_t samples = 3, bits = 8, photometric = PHOTOMETRIC_RGB;
  switch (v.layout) {
    case TiffVariant::kRgb:
      break;
    case TiffVariant::kRgba: {
      // A fourth sample beside RGB has no meaning of its own in TIFF; ExtraSamples says that it is
      // alpha and that the colours are not multiplied by it.
      samples = 4;
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
      break;
    }
    case TiffVariant::kGrey:
      samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case TiffVariant::kGrey16:
      samples = 1, bits = 16, photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case TiffVariant::kBilevel:
      // Here 0 is white, so a set bit shows as black: the lower half of the gradient is the dark
      // one.
      samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISWHITE;
      break;
    case TiffVariant::kPalette4:
      samples = 1, bits = 4, photometric = PHOTOMETRIC_PALETTE;
      break;
    case TiffVariant::kYCbCr:
      photometric = PHOTOMETRIC_YCBCR;
      break;
  }
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  if (v.layout == TiffVariant::kPalette4) {
    // After the depth: libtiff copies as many entries as the depth gives.
    std::uint16_t red[16], green[16], blue[16];
    for (int i = 0; i < 16; ++i) {
      // 4369 is 65535 / 15, so red covers the full 16-bit range of a TIFF colour map; green falls
      // from 65535 to 20535 without wrapping.
      red[i] = static_cast<std::uint16_t>(i * 4369);
      green[i] = static_cast<std::uint16_t>(65535 - i * 3000);
      blue[i] = static_cast<std::uint16_t>(i * 1000);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red, green, blue);
  }
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, v.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // Must be set before the JPEG, Group 3 and predictor tags below: libtiff knows those only once
  // the codec they belong to is chosen.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, v.compression);
  if (v.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 75);
    // Lets libtiff take RGB rows and convert them to YCbCr itself, so the rows built below need no
    // special case for this layout.
    if (v.layout == TiffVariant::kYCbCr) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  if (v.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
  if (v.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (v.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  } else {
    // Strips of 5 rows split the 16 rows into 5, 5, 5 and 1, so the last strip is shorter than the
    // others and readers must not expect a full one.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, v.compression == COMPRESSION_JPEG ? 16 : 5);  // JPEG: whole blocks
  }
  // Stored separately, each sample has a plane of its own with one sample per pixel; otherwise a
  // single plane holds the samples interleaved.
  const unsigned planes = v.separate ? samples : 1;
  const unsigned perPixel = v.separate ? 1 : samples;
  // Rounded up to whole bytes: 2 for a bilevel row, 8 for a 4-bit palette row, 48 for interleaved
  // RGB.
  const std::size_t rowBytes = (std::size_t{w} * perPixel * bits + 7) / 8;
  std::vector<Bytes> plane(planes, Bytes(rowBytes * h, 0));
  for (unsigned p = 0; p < planes; ++p) {
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        for (unsigned s = 0; s < perPixel; ++s) {
          // A picture with one sample takes the green gradient. In separate planes the plane's
          // number is the channel, as s is then always 0.
          const unsigned channel = samples == 1 ? 1 : (v.separate ? p : s);
          const unsigned value = Sample(x, y, channel, w, h);
          std::uint8_t* row = plane[p].data() + rowBytes * y;
          const std::size_t index = std::size_t{x} * perPixel + s;
          if (bits == 16) {
            const unsigned wide = value * 257;
            std::memcpy(row + index * 2, &wide, 2);  // libtiff's native order
          } else if (bits == 8) {
            row[index] = static_cast<std::uint8_t>(value);
          } else {
            const std::size_t bit = index * bits;
            // Keeps the top bits of the sample, then places them from the left of the byte: with 4
            // bits, 200 becomes 12 and x = 3 lands in the low half of byte 1. With 1 bit, samples
            // from 128 up give 1.
            row[bit / 8] |= static_cast<std::uint8_t>((value >> (8 - bits)) << (8 - bits - bit % 8));
          }
        }
      }
    }
  }
  if (v.tiled) {
    for (unsigned p = 0; p < planes; ++p) {
      TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, 0, 0, 0, static_cast<std::uint16_t>(p)), plane[p].data(),
                           static_cast<tmsize_t>(plane[p].size()));
    }
  } else {
    for (unsigned p = 0; p < planes; ++p) {
      // The rows go in rising order, plane after plane, since libtiff cannot jump about inside a
      // compressed strip.
      for (unsigned y = 0; y < h; ++y)
        TIFFWriteScanline(tiff, plane[p].data() + rowBytes * y, y, static_cast<std::uint16_t>(p));
    }
  }
}

Bytes Tiff(const TiffVariant& v) {
  return WriteTiff(v.mode, [&](TIFF* tiff) { WriteTiffVariant(tiff, v); });
}

void MakeTiffs() {
  // The codecs limit the layouts: the CCITT ones take 1-bit pictures only, and the predictor is
  // set here only with LZW.
  const TiffVariant variants[] = {
      {"none-rgb", "w", COMPRESSION_NONE, TiffVariant::kRgb, false, false, false},
      {"none-rgb-big-endian", "wb", COMPRESSION_NONE, TiffVariant::kRgb, false, false, false},
      {"bigtiff-rgba", "w8", COMPRESSION_NONE, TiffVariant::kRgba, false, false, false},
      {"lzw-rgba-predictor", "w", COMPRESSION_LZW, TiffVariant::kRgba, false, false, true},
      {"lzw-palette4", "w", COMPRESSION_LZW, TiffVariant::kPalette4, false, false, false},
      {"packbits-grey", "w", COMPRESSION_PACKBITS, TiffVariant::kGrey, false, false, false},
      {"deflate-grey16", "w", COMPRESSION_ADOBE_DEFLATE, TiffVariant::kGrey16, false, false, false},
      {"deflate-rgb-separate", "w", COMPRESSION_ADOBE_DEFLATE, TiffVariant::kRgb, false, true, false},
      {"ccitt-rle", "w", COMPRESSION_CCITTRLE, TiffVariant::kBilevel, false, false, false},
      {"ccitt-group3", "w", COMPRESSION_CCITTFAX3, TiffVariant::kBilevel, false, false, false},
      {"ccitt-group4", "w", COMPRESSION_CCITTFAX4, TiffVariant::kBilevel, false, false, false},
      {"jpeg-ycbcr", "w", COMPRESSION_JPEG, TiffVariant::kYCbCr, false, false, false},
      {"jpeg-grey-tiled", "w", COMPRESSION_JPEG, TiffVariant::kGrey, true, false, false},
      {"tiled-lzw-rgb", "w", COMPRESSION_LZW, TiffVariant::kRgb, true, false, false},
      {"tiled-none-rgba-separate", "w", COMPRESSION_NONE, TiffVariant::kRgba, true, true, false},
  };
  for (const TiffVariant& v : variants) Save(std::string("tiff-") + v.name + ".tif", Tiff(v));
}

// ---- BMP and ICO --------------------------------------------------------------

struct BmpVariant {
  const char* name;
  // Also decides what BmpInfo writes after the basic fields. The table below has a 56 too, and
  // BmpInfo handles 52 in the same way.
  unsigned header;  // 12, 40, 108 or 124
  unsigned bits;
  std::uint32_t compression;  // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
  std::uint32_t masks[4];     // red, green, blue, alpha for bit fields
  bool topDown;
};

// The colour index at (x, y): runs of the same index, so that RLE has runs.
unsigned IndexAt(unsigned x, unsigned y, unsigned colours) { return (x / 3 + y) % colours; }

// The RLE data of a w x h picture of IndexAt, with every kind of record:
// encoded runs, an absolute run, a delta, end of line and end of picture.
Bytes Rle(unsigned w, unsigned h, unsigned bits) {
  // In RLE data a pair with a first byte above 0 is a run. After a 0, the second byte 0 ends the
  // line, 1 ends the picture, 2 starts a delta, and 3 or more starts an absolute run of that many
  // pixels. Rows are counted as stored, from the bottom up.
  const unsigned colours = 1u << bits;
  Bytes out;
  for (unsigned y = 0; y < h; ++y) {
    if (y == 2) {  // a delta skips the rest of row 2 and its first pixels
      // Moves 0 to the right and 1 down from the start of row 2, so none of that row's pixels are
      // written and row 3 begins at x = 0. No end of line may follow, or a further row would be
      // skipped.
      out.insert(out.end(), {0, 2, 0, 1});
      continue;
    }
    unsigned x = 0;
    if (y % 3 == 1) {  // an absolute run of 6 pixels starts the row
      // The count must be at least 3, as smaller ones are escapes, and the row at least 6 wide. At
      // 8 bits the 6 pixels fill 6 bytes and need no padding; at 4 bits they fill 3 and get one.
      out.insert(out.end(), {0, 6});
      if (bits == 8) {
        for (unsigned i = 0; i < 6; ++i) out.push_back(static_cast<std::uint8_t>(IndexAt(i, y, colours)));
      } else {
        for (unsigned i = 0; i < 6; i += 2) {
          out.push_back(static_cast<std::uint8_t>(IndexAt(i, y, colours) << 4 | IndexAt(i + 1, y, colours)));
        }
        out.push_back(0);  // absolute runs end on a 16-bit boundary
      }
      x = 6;
    }
    while (x < w) {
      const unsigned index = IndexAt(x, y, colours);
      // IndexAt changes every 3 pixels, so a run is at most 3 long and fits its count byte. Row 0
      // of a 14-wide picture gives 3, 3, 3, 3 and 2.
      unsigned run = 1;
      while (x + run < w && IndexAt(x + run, y, colours) == index) ++run;
      out.push_back(static_cast<std::uint8_t>(run));
      // At 4 bits the byte holds two indices that the run alternates between, so a plain run
      // repeats the index: 5 gives 0x55.
      out.push_back(static_cast<std::uint8_t>(bits == 8 ? index : index << 4 | index));
      x += run;
    }
    // The last row gets no end of line; the end of picture record closes it.
    if (y + 1 < h) out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

// Returns all that stands between a BMP's file header and its pixels: the info header, masks
// outside it, and the colour table. Bmp and IconBmp share it; imageBytes is the size of the pixel
// data, so the caller must have built that first.
Bytes BmpInfo(const BmpVariant& v, unsigned w, unsigned h, bool icon, std::uint32_t imageBytes) {
  Bytes out;
  const unsigned colours = v.bits <= 8 ? 1u << v.bits : 0;
  // The oldest header has 16-bit sides and no compression field, and its colour entries below take
  // 3 bytes instead of 4.
  if (v.header == 12) {
    PutLe32(out, 12);
    PutLe16(out, w);
    PutLe16(out, h);
    PutLe16(out, 1);
    PutLe16(out, v.bits);
  } else {
    PutLe32(out, v.header);
    PutLe32(out, w);
    // An icon's height counts the colour rows and the AND mask's rows together.
    const std::int32_t stored = static_cast<std::int32_t>(icon ? 2 * h : h);
    // A negative height marks rows stored from the top: 9 becomes -9, written as 0xFFFFFFF7.
    PutLe32(out, static_cast<std::uint32_t>(v.topDown ? -stored : stored));
    PutLe16(out, 1);
    PutLe16(out, v.bits);
    PutLe32(out, v.compression);
    PutLe32(out, imageBytes);
    PutLe32(out, 2835);
    PutLe32(out, 2835);
    PutLe32(out, colours);
    PutLe32(out, 0);
    if (v.header >= 108) {
      for (std::uint32_t mask : v.masks) PutLe32(out, mask);
      PutLe32(out, 0x73524742);  // 'sRGB'
      // Fills the header up to the size it states: 40 + 16 for the masks + 4 + 48 = 108, and 16
      // more make 124.
      out.resize(out.size() + 48, 0);
      if (v.header == 124) out.resize(out.size() + 16, 0);
    } else if (v.header == 52 || v.header == 56) {  // the masks inside the header
      for (unsigned i = 0; i < (v.header == 56 ? 4u : 3u); ++i) PutLe32(out, v.masks[i]);
    } else if (v.compression == 3 || v.compression == 6) {  // after it; 6 has an alpha mask too
      // These masks are not counted in the header's own size, but they are in the returned bytes,
      // so the pixel offset that Bmp writes allows for them.
      for (unsigned i = 0; i < (v.compression == 6 ? 4u : 3u); ++i) PutLe32(out, v.masks[i]);
    }
  }
  for (unsigned i = 0; i < colours; ++i) {
    // The order is blue, green, red, and then a zero byte except after the 12-byte header. The
    // third value wraps from i = 7 on, where 280 becomes 24.
    out.push_back(static_cast<std::uint8_t>(i * 255 / (colours - 1)));
    out.push_back(static_cast<std::uint8_t>(255 - i * 255 / (colours - 1)));
    out.push_back(static_cast<std::uint8_t>(i * 40));
    if (v.header != 12) out.push_back(0);
  }
  return out;
}

// Scales each channel to the width of its mask and moves it there. For 0x07E0 the shift is 5 and
// the top value 63, so 255 gives 0x07E0 and 128 gives 31 << 5 = 0x03E0. The set bits of a mask
// must be adjacent.
std::uint32_t Packed(unsigned x, unsigned y, unsigned w, unsigned h, const std::uint32_t (&masks)[4]) {
  std::uint32_t value = 0;
  for (unsigned c = 0; c < 4; ++c) {
    const std::uint32_t mask = masks[c];
    // A channel without a mask is left out; __builtin_ctz has no defined result for 0.
    if (mask == 0) continue;
    const unsigned shift = static_cast<unsigned>(__builtin_ctz(mask));
    const std::uint32_t top = mask >> shift;
    value |= (Sample(x, y, c, w, h) * top / 255) << shift;
  }
  return value;
}

// The pixel rows, bottom row first unless top-down, each padded to 4 bytes.
Bytes BmpPixels(const BmpVariant& v, unsigned w, unsigned h) {
  if (v.compression == 1 || v.compression == 2) return Rle(w, h, v.bits);
  // Rounds up to whole groups of 32 bits: 14 pixels of 24 bits need 42 bytes and take 44, and 14
  // pixels of 1 bit take 4.
  const std::size_t rowBytes = (std::size_t{w} * v.bits + 31) / 32 * 4;
  Bytes out(rowBytes * h, 0);
  for (unsigned stored = 0; stored < h; ++stored) {
    const unsigned y = v.topDown ? stored : h - 1 - stored;
    std::uint8_t* row = out.data() + rowBytes * stored;
    for (unsigned x = 0; x < w; ++x) {
      if (v.bits <= 8) {
        const std::size_t bit = std::size_t{x} * v.bits;
        row[bit / 8] |= static_cast<std::uint8_t>(IndexAt(x, y, 1u << v.bits) << (8 - v.bits - bit % 8));
      } else if (v.bits == 24) {
        // The bytes of a 24-bit pixel are blue, green, red, hence 2 - c.
        for (unsigned c = 0; c < 3; ++c) row[x * 3 + c] = Sample(x, y, 2 - c, w, h);
      } else {
        std::uint32_t masks[4] = {v.masks[0], v.masks[1], v.masks[2], v.masks[3]};
        // Without bit fields BMP has fixed layouts, 5 bits per channel at 16 bits and 8 at 32, so
        // the variant's own masks are ignored and the alpha bits stay 0.
        if (v.compression == 0) {
          if (v.bits == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
          } else {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
          }
        }
        const std::uint32_t value = Packed(x, y, w, h, masks);
        std::memcpy(row + std::size_t{x} * v.bits / 8, &value, v.bits / 8);
      }
    }
  }
  return out;
}

Bytes Bmp(const BmpVariant& v) {
  const unsigned w = 14, h = 9;
  // Built before the header, which states their size.
  const Bytes pixels = BmpPixels(v, w, h);
  const Bytes info = BmpInfo(v, w, h, false, static_cast<std::uint32_t>(pixels.size()));
  Bytes out = {'B', 'M'};
  // The file header is 14 bytes: the two letters, the file's size, a zero field and the offset of
  // the pixels. For the 1-bit picture that offset is 14 + 40 + 8 = 62.
  PutLe32(out, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
  PutLe32(out, 0);
  PutLe32(out, static_cast<std::uint32_t>(14 + info.size()));
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// For RLE the bits must match the compression, 8 with 1 and 4 with 2, because Rle looks at the
// bits alone; such pictures are also never top-down. An empty mask list means four zeros.
const BmpVariant kBmps[] = {
    {"core-24", 12, 24, 0, {}, false},
    {"core-8", 12, 8, 0, {}, false},
    {"1bit", 40, 1, 0, {}, false},
    {"4bit", 40, 4, 0, {}, false},
    {"8bit-top-down", 40, 8, 0, {}, true},
    {"rle4", 40, 4, 2, {}, false},
    {"rle8", 40, 8, 1, {}, false},
    {"16bit-555", 40, 16, 0, {}, false},
    {"16bit-565-bitfields", 40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, false},
    {"24bit", 40, 24, 0, {}, false},
    {"32bit", 40, 32, 0, {}, false},
    {"32bit-bitfields", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, true},
    {"56-header-32bit-alpha", 56, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false},
    {"alphabitfields-16bit-1555", 40, 16, 6, {0x7C00, 0x03E0, 0x001F, 0x8000}, false},
    {"v4-16bit-4444-alpha", 108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, false},
    {"v5-32bit-alpha", 124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false},
};

void MakeBmps() {
  for (const BmpVariant& v : kBmps) Save(std::string("bmp-") + v.name + ".bmp", Bmp(v));
}

// An icon's BMP: the header with doubled height, the colour rows bottom up,
// then the AND mask (1 where the pixel is transparent).
Bytes IconBmp(unsigned w, unsigned h, unsigned bits) {
  // With a 40-byte header and compression 0 the masks are not written to the file; they only tell
  // Packed where the channels go.
  const BmpVariant v{"", 40, bits, 0, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, false};
  Bytes colour;
  // Packed here and not by BmpPixels, which clears the alpha mask for compression 0 and would lose
  // the icon's alpha.
  if (bits == 32) {
    colour.resize(std::size_t{w} * h * 4);
    for (unsigned stored = 0; stored < h; ++stored) {
      for (unsigned x = 0; x < w; ++x) {
        const std::uint32_t value = Packed(x, h - 1 - stored, w, h, v.masks);
        std::memcpy(colour.data() + (std::size_t{stored} * w + x) * 4, &value, 4);
      }
    }
  } else {
    colour = BmpPixels(v, w, h);
  }
  // One bit per pixel, padded to 4 bytes like any BMP row: 8 and 16 pixels both take 4. As alpha
  // is 0 in every fourth column, each byte that holds pixels becomes 0x88.
  const std::size_t maskRow = (w + 31) / 32 * 4;
  Bytes mask(maskRow * h, 0);
  for (unsigned stored = 0; stored < h; ++stored) {
    for (unsigned x = 0; x < w; ++x) {
      if (Sample(x, h - 1 - stored, 3, w, h) == 0)
        mask[maskRow * stored + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  Bytes out = BmpInfo(v, w, h, true, static_cast<std::uint32_t>(colour.size() + mask.size()));
  out.insert(out.end(), colour.begin(), colour.end());
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

struct IconImage {
  unsigned w, h, bits;
  // An image as IconBmp or Png returns it: a BMP without its file header, or a whole PNG file.
  Bytes data;
};

Bytes Ico(const std::vector<IconImage>& images) {
  Bytes out;
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, static_cast<unsigned>(images.size()));
  // The data starts after the 6-byte header and 16 bytes per entry: at 22 for one image, at 38 for
  // two.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const IconImage& image : images) {
    out.push_back(static_cast<std::uint8_t>(image.w));
    out.push_back(static_cast<std::uint8_t>(image.h));
    // The count has a single byte, so the 256 colours of an 8-bit image become 0; 4 bits give 16
    // and 1 bit gives 2.
    out.push_back(image.bits <= 8 ? static_cast<std::uint8_t>(1u << image.bits) : 0);
    out.push_back(0);
    PutLe16(out, 1);
    PutLe16(out, image.bits);
    PutLe32(out, static_cast<std::uint32_t>(image.data.size()));
    PutLe32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  // Must keep the order of the entries, since their offsets were added up in it.
  for (const IconImage& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

void MakeIcos() {
  Save("ico-bmp32-alpha.ico", Ico({{16, 16, 32, IconBmp(16, 16, 32)}}));
  Save("ico-bmp8-mask.ico", Ico({{16, 16, 8, IconBmp(16, 16, 8)}}));
  Save("ico-bmp1-mask.ico", Ico({{8, 8, 1, IconBmp(8, 8, 1)}}));
  // The size in the entry has to be 13 x 9, the fixed size of the pictures Png makes.
  Save("ico-png.ico", Ico({{13, 9, 32, Png(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false)}}));
  Save("ico-bmp4-and-png.ico",
       Ico({{8, 8, 4, IconBmp(8, 8, 4)}, {13, 9, 32, Png(PNG_COLOR_TYPE_PALETTE, 8, false, true)}}));
}

// Long rows, a mutation of the width away from the sizes where row and
// buffer arithmetic changes (see sizes.dict): an RLE8 BMP whose data ends the
// picture at once, and a black 1-bit PNG.
void MakeLongRows() {
  const std::uint32_t width = (1u << 20) + 1;
  const Bytes bmp = EmptyRle8Bmp(width, 1);
  Save("bmp-rle8-long-row.bmp", bmp);

  Bytes png;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  if (setjmp(png_jmpbuf(writer))) std::exit(1);
  png_set_write_fn(writer, &png, AppendPng, nullptr);
  // libpng refuses widths above a million by default, and this one is 1048577. The limit has to be
  // raised before png_set_IHDR, which checks the width against it.
  png_set_user_limits(writer, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(writer, info, width, 1, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(writer, 9);
  png_write_info(writer, info);
  // 1048577 pixels take 131073 bytes, the last of which holds a single pixel. All zeros, they
  // compress to a small file.
  Bytes row((width + 7) / 8, 0);
  png_write_row(writer, row.data());
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  Save("png-grey1-long-row.png", png);
}

}  // namespace

// Kinds Windows shows that once were refused: a stale chunk checksum, image
// data that ends before the last row, a GIF without colour tables, TIFF
// samples read straight from the file (1-bit RGBA without ExtraSamples, with
// a strip byte count too small; 32-bit grey; 16-bit CMYK).
void MakeWindowsKinds() {
  // The image data is whole: two rows, each a filter byte and 2 x 3 sample bytes, 14 bytes in all.
  Save("png-stale-checksum.png",
       PngOf({{"IHDR", PngHeaderData(2, 2, 8, PNG_COLOR_TYPE_RGB), true, "IHDR", {}},
              {"IDAT", Zlib({0, 0x40, 0x40, 0x40, 0x80, 0x80, 0x80, 0, 0x20, 0x20, 0x20, 0xC0, 0xC0, 0xC0})},
              {"IEND", {}}}));
  // A full picture would need 3 rows of 1 + 3 * 6 = 19 bytes, 57 in all; these 4 end inside the
  // first pixel.
  Save("png-rgb16-short-data.png", PngOf({{"IHDR", PngHeaderData(3, 3, 16, PNG_COLOR_TYPE_RGB)},
                                          {"IDAT", Zlib({0, 0xFF, 0xFF, 0xFF})},
                                          {"IEND", {}}}));
  GifFile gif{false, 4, 2, {}, 0};
  gif.images = {GifImage{0, 0, 4, 2, {}, true, {true, 1, 0}, {0, 1, 2, 1, 0, 1, 2, 1}}};
  Save("gif-no-colour-table.gif", GifOf(gif));
  // Describes one strip holding all the rows. The byte count is a parameter of its own so that it
  // can differ from the size of the pixels. Tags stay in rising order, as TIFF demands.
  auto tiff = [](std::uint32_t width, std::uint32_t height, std::uint16_t photometric, std::uint16_t samples,
                 std::uint16_t bits, std::uint32_t byteCount, const Bytes& pixels) {
    return TiffOfTags({{256, 4, {width}},
                       {257, 4, {height}},
                       {258, 3, std::vector<std::uint32_t>(samples, bits)},
                       {259, 3, {1}},
                       {262, 3, {photometric}},
                       {273, 4, {kTiffPixels}},
                       {277, 3, {samples}},
                       {278, 4, {height}},
                       {279, 4, {byteCount}}},
                      pixels);
  };
  // A row of 5 pixels with 4 one-bit samples has 20 bits and takes 3 bytes, so the two rows need 6
  // while the strip claims 4.
  Save("tiff-rgba-1bit-short-strip.tif", tiff(5, 2, PHOTOMETRIC_RGB, 4, 1, 4, {0x12, 0x34, 0x70, 0xE8, 0xF0, 0xA0}));
  Save("tiff-grey-32bit.tif", tiff(2, 2, PHOTOMETRIC_MINISBLACK, 1, 32, 16, Bytes(16, 0x7F)));
  Save("tiff-cmyk-16bit.tif", tiff(2, 1, PHOTOMETRIC_SEPARATED, 4, 16, 16, Bytes(16, 0x30)));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  // Has to be set before the calls below, as Save joins each file's name to it.
  folder = argv[1];
  // Makes missing parent folders too, and accepts a folder that is already there.
  std::filesystem::create_directories(folder);
  MakePngs();
  MakeJpegs();
  MakeGifs();
  MakeTiffs();
  MakeBmps();
  MakeIcos();
  MakeLongRows();
  MakeWindowsKinds();
  return 0;
}
