// What Windows itself returns, held against the layer: one row for each kind
// of picture that Wine's conformance tests build and check on Windows (a
// todo_wine check is one where Windows' value stands and Wine's does not).
// Each row is made here with the project's own writers, in the structure the
// Wine test gives it, and names the file and line of the check it comes from,
// in WineHQ's tree at 166895ae3ad3890ad946a309d0fd85e89ea3630e (2024-04-19):
//
//   image.c       dlls/gdiplus/tests/image.c (GDI+)
//   tiffformat.c, gifformat.c, pngformat.c, bmpformat.c
//                 dlls/windowscodecs/tests/ (WIC, Windows' imaging codecs: where GDI+'s own
//                 answer for a kind is not recorded, theirs stands in for it)
//
// Two tests came later and are cited by function at the commit that has
// them: image.c's test_tiff_color_formats (01abc4ab553b91438a0bf99a2261bd611300555b)
// and tiffformat.c's 5 x 2 case of test_tiff_4bps_bgra
// (07faece428f2d6966e268c18d6642bbebced6876).
//
// A row gives the status (Ok, or refused where Windows' load fails), the size
// where the test checks it, and pixels as 32-bit ARGB where the test reads
// them in a format that maps to it exactly (GDI+'s GetPixel; WIC's 24bppBGR,
// 32bppBGRA, 8bppGray, 4bppGray, BlackWhite and indexed frames through their
// palettes). Windows' GDI+ may answer Ok when a picture is opened and fail
// when it is locked; the program's path is the same either way (the loader's
// lock fails, the box), so a refused row is any status but Ok.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode_support.h"
#include "encoders.h"
#include "structured.h"

namespace {

// One expected pixel. The origin is the top left and y counts rows downwards, also for BMP files
// that store their bottom row first. The top byte of argb is alpha and the colour is straight, so
// a fully transparent pixel still has red, green and blue to compare.
struct Pixel {
  std::uint32_t x, y, argb;
};

// One picture of the table. The name becomes part of a GoogleTest test name, so it has to be
// unique over all the lists and made of letters and digits. The bytes come from a function and not
// from a stored buffer, so building the table makes no file; the picture is made when its own test
// runs.
struct Row {
  std::string name;
  std::string source;  // the Wine test and what it checks
  std::function<Bytes()> make;
  bool shown;
  // A width of 0 switches off the height comparison too, since the test looks at width alone to
  // decide.
  std::uint32_t width = 0, height = 0;  // 0: not checked
  // An empty list means the pixel loop has nothing to do, so such a row checks only the status
  // and, when given, the size.
  std::vector<Pixel> pixels = {};
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter. Without it a Row would be shown as a dump of its raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Reads one pixel from tightly packed rows of four bytes in the order blue, green, red, alpha. The
// bytes 0x33 0x22 0x11 0xFF give 0xFF112233. Nothing here checks the range: x and y must lie
// inside the loaded picture, which the table's test asserts before each call.
std::uint32_t ArgbAt(const Loaded& loaded, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = loaded.bgra.data() + (std::size_t{y} * loaded.width + x) * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// ------------------------------------------------------------------ PNG

constexpr int kGrey = 0, kRgb = 2, kPalette = 3;

// image.c's png_1x1_data, as test_png_color_formats changes it: IHDR's depth
// and colour type set without its checksum made again, a PLTE of 256 greys,
// a tRNS of two bytes, one row of four bytes (filter 0, then 0xFF three
// times); `layout` 1 renames tRNS to the private tEST, 2 renames PLTE too,
// each keeping its old checksum.
Bytes ColourFormatPng(int depth, int colourType, int layout, const std::string& renameTo = "tEST") {
  // The palette has 256 entries whatever the depth: the greys 1 to 128 twice over, three equal
  // bytes each, 768 bytes in all. Entry 0 is therefore grey 1, entry 127 is grey 128 and entry 128
  // is grey 1 again.
  Bytes palette;
  for (int half = 0; half < 2; ++half) {
    for (int i = 1; i <= 128; ++i) palette.insert(palette.end(), 3, static_cast<std::uint8_t>(i));
  }
  // The same two bytes mean different things by colour type. For a palette picture they are the
  // alphas of entries 0 and 1 (opaque, then transparent); for a grey one they are a single 16-bit
  // sample value, 0xFF00, to be made transparent.
  const Bytes transparency = {0xFF, 0x00};
  // Makes a chunk either plainly or under the new name. In the renamed form the last two members
  // give the old name and data as the source of the checksum, so the stored checksum no longer
  // fits the chunk's type. Over the layouts, PLTE keeps its name in 0 and 1, and tRNS in 0 and 3.
  auto renamed = [&renameTo](const std::string& from, const Bytes& data, bool rename) {
    return rename ? PngChunk{renameTo, data, true, from, data} : PngChunk{from, data};
  };
  // Layout 3 (pngformat.c only): PLTE renamed, tRNS kept.
  return PngOf({{"IHDR", PngHeaderData(1, 1, depth, colourType), true, "IHDR", PngHeaderData(1, 1, 8, kRgb)},
                renamed("PLTE", palette, layout >= 2),
                renamed("tRNS", transparency, layout == 1 || layout == 2),
                {"IDAT", Zlib({0x00, 0xFF, 0xFF, 0xFF})},
                {"IEND", {}}});
}

// image.c's png_minimal, png_phys, png_time and png_hist: a 1 x 1 RGB
// picture, optionally with one ancillary chunk, the checksum of IHDR (or of
// the ancillary chunk) stale.
Bytes MinimalPng(bool staleHeader, const std::string& extra, const Bytes& extraData) {
  // The last two members give what a stale checksum is taken over: the chunk's type with no data
  // at all. It therefore does not fit the 13 bytes of header data that are really written.
  std::vector<PngChunk> chunks = {{"IHDR", PngHeaderData(1, 1, 8, kRgb), staleHeader, "IHDR", {}}};
  // The ancillary chunk goes between IHDR and IDAT, and its checksum is stale each time,
  // independent of staleHeader. An empty name leaves the chunk out, and extraData is then ignored.
  if (!extra.empty()) chunks.push_back({extra, extraData, true, extra, {}});
  chunks.push_back({"IDAT", Zlib({0x00, 0xFF, 0xFF, 0xFF})});
  chunks.push_back({"IEND", {}});
  return PngOf(chunks);
}

// Three groups of rows: 15 kinds in 3 layouts from image.c (45), 3 colour types in 7 depths and 4
// layouts from pngformat.c (84), then ten single pictures. The first two groups share
// ColourFormatPng and differ in the name given to renamed chunks and in who gives the verdict, a
// table or a rule.
std::vector<Row> PngRows() {
  std::vector<Row> rows;
  struct Kind {
    int depth, type;
    bool shown[3];  // test_png_color_formats' td[]: a format given (loads) or none (fails)
  };
  // The verdicts are indexed by layout. Palette pictures of up to 8 bits turn false at index 2,
  // the layout in which PLTE is renamed and no palette is left to look colours up in. Grey and RGB
  // kinds have the same verdict in all three layouts.
  const Kind kinds[] = {
      {1, kRgb, {false, false, false}},   {2, kRgb, {false, false, false}},   {4, kRgb, {false, false, false}},
      {8, kRgb, {true, true, true}},      {16, kRgb, {true, true, true}},     {1, kGrey, {true, true, true}},
      {2, kGrey, {true, true, true}},     {4, kGrey, {true, true, true}},     {8, kGrey, {true, true, true}},
      {16, kGrey, {true, true, true}},    {1, kPalette, {true, true, false}}, {2, kPalette, {true, true, false}},
      {4, kPalette, {true, true, false}}, {8, kPalette, {true, true, false}}, {16, kPalette, {false, false, false}},
  };
  // Indexed by PNG's colour type number. Type 1 does not exist, so the empty string holds its
  // place and keeps "Rgb" at 2 and "Palette" at 3.
  const char* typeNames[] = {"Grey", "", "Rgb", "Palette"};
  // image.c's lines of each td[] entry; the verdicts at 5837 (loads) and 5840 (fails).
  auto kindLine = [](int depth, int type) {
    // Indexed by depth minus one, so the depths 1, 2, 4 and 8 sit at 0, 1, 3 and 7 and the zeros
    // fill depths that the kinds above do not use. A 4-bit grey picture takes grey[3], which is
    // 5751.
    const int rgb[] = {5726, 5727, 0, 5728, 0, 0, 0, 5729};
    const int grey[] = {5743, 5747, 0, 5751, 0, 0, 0, 5755};
    const int palette[] = {5765, 5769, 0, 5773, 0, 0, 0, 5777};
    // Depth 16 has to be answered before the lookup: its index would be 15, past the end of arrays
    // of eight.
    if (depth == 16) return type == kRgb ? 5737 : type == kGrey ? 5759 : 5781;
    return (type == kRgb ? rgb : type == kGrey ? grey : palette)[depth - 1];
  };
  const char* layouts[] = {"PlteTrns", "Plte", "Bare"};
  for (const Kind& kind : kinds) {
    for (int layout = 0; layout < 3; ++layout) {
      std::string source = "image.c:" + std::to_string(kindLine(kind.depth, kind.type)) +
                           " test_png_color_formats: " + std::to_string(kind.depth) + "-bit " + typeNames[kind.type] +
                           ", " + layouts[layout] + (kind.shown[layout] ? ": loads (5837)" : ": fails (5840)");
      if (kind.depth == 16 && kind.type == kRgb) source += " (todo_wine: its image data is short, Windows loads it)";
      // The lambda holds copies of kind and layout because it is called long after these loops and
      // this function have ended; references would dangle. The names come out like
      // "PngRgb8PlteTrns".
      rows.push_back({std::string("Png") + typeNames[kind.type] + std::to_string(kind.depth) + layouts[layout], source,
                      [kind, layout] { return ColourFormatPng(kind.depth, kind.type, layout); }, kind.shown[layout]});
    }
  }
  // pngformat.c test_color_formats: the same picture under WIC, depths up
  // to 32, the chunks renamed tEXt, and a fourth layout without PLTE but
  // with tRNS; valid as is_valid_png_type_depth says (UNKNOWNIMAGEFORMAT
  // otherwise; 16-bit RGB loads on Windows, todo_wine).
  const char* wicLayouts[] = {"PlteTrns", "Plte", "Bare", "Trns"};
  // pngformat.c's lines of each td[] entry; the verdicts at 816 (UNKNOWNIMAGEFORMAT) and 819 (loads).
  auto wicLine = [](int type, int depth) {
    // The position of a depth in this list is also its position in the three line tables, so the
    // four arrays must keep the same order and length. 16-bit grey is found at i = 4 and gives
    // 763.
    const int depths[] = {1, 2, 4, 8, 16, 24, 32};
    const int rgb[] = {741, 742, 743, 744, 750, 752, 753};
    const int grey[] = {755, 757, 759, 761, 763, 765, 766};
    const int palette[] = {768, 770, 772, 774, 776, 777, 778};
    for (int i = 0; i < 7; ++i) {
      if (depths[i] == depth) return (type == kRgb ? rgb : type == kGrey ? grey : palette)[i];
    }
    // Reached only for a depth that is not in the list. The loops below use the same seven depths,
    // so each row gets a real line.
    return 0;
  };
  // These rows repeat many of the kinds above. The prefix "Wic" instead of "Png" keeps their test
  // names apart, as GoogleTest refuses duplicates within one instantiation.
  for (const int type : {kRgb, kGrey, kPalette}) {
    for (const int depth : {1, 2, 4, 8, 16, 24, 32}) {
      for (int layout = 0; layout < 4; ++layout) {
        // Layouts 0 and 1 are the ones whose PLTE keeps its name. Layout 3 has a tRNS but no
        // palette, so it counts as having none.
        const bool palette = layout < 2;
        bool valid = false;
        // At most one of the three rules applies to a type. Grey ignores the layout and takes 1,
        // 2, 4, 8 and 16 bits; RGB takes 8 and 16; a palette picture needs both a depth of up to 8
        // and a real PLTE. Depths 24 and 32 thus stay false for each type.
        if (type == kGrey) valid = depth <= 16;
        if (type == kRgb) valid = depth == 8 || depth == 16;
        if (type == kPalette) valid = depth <= 8 && palette;
        rows.push_back({std::string("Wic") + typeNames[type] + std::to_string(depth) + wicLayouts[layout],
                        "pngformat.c:" + std::to_string(wicLine(type, depth)) +
                            " test_color_formats: " + std::to_string(depth) + "-bit " + typeNames[type] + ", " +
                            wicLayouts[layout] + (valid ? ": loads (819)" : ": UNKNOWNIMAGEFORMAT (816)"),
                        [type, depth, layout] { return ColourFormatPng(depth, type, layout, "tEXt"); }, valid});
      }
    }
  }
  // One pixel of 1 bit: after the filter byte, the top bit of 0x80 is 1, so the index is 1. That
  // entry is 4, 5, 6 and its alpha in tRNS is 0, giving 0x00040506. A decoder that cleared the
  // colour of transparent pixels would return 0 and fail here.
  rows.push_back({"PngPaletteTransparent",
                  "pngformat.c:589 test_png_palette: png_PLTE_tRNS, palette [1] = 0x00040506",
                  [] {
                    return PngOf({{"IHDR", PngHeaderData(1, 1, 1, kPalette)},
                                  {"PLTE", {1, 2, 3, 4, 5, 6}},
                                  {"tRNS", {0xFF, 0x00}},
                                  {"IDAT", Zlib({0x00, 0x80})},
                                  {"IEND", {}}});
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0x00040506}}});
  // The row is a filter byte and one two-byte sample. The sample equals the transparent value in
  // tRNS, but no pixel is listed, so only the load and the size are held.
  rows.push_back(
      {"PngGrey16Transparent", "pngformat.c:595 test_png_palette: png_gray_tRNS (16-bit) loads",
       [] {
         return PngOf(
             {{"IHDR", PngHeaderData(1, 1, 16, kGrey)}, {"tRNS", {0, 0}}, {"IDAT", Zlib({0, 0, 0})}, {"IEND", {}}});
       },
       true, 1, 1});
  // The header says 8 bits while its checksum was taken over a 16-bit header. At 8 bits the row
  // needs two bytes and the stream has three, so a surplus byte must not stop the load. Sample 0
  // matches the transparent value 0, hence alpha 0 as well as black.
  rows.push_back({"PngGrey8Transparent",
                  "pngformat.c:645 test_png_palette: png_gray_tRNS as 8-bit (IHDR checksum stale), palette [0] = 0",
                  [] {
                    return PngOf({{"IHDR", PngHeaderData(1, 1, 8, kGrey), true, "IHDR", PngHeaderData(1, 1, 16, kGrey)},
                                  {"tRNS", {0, 0}},
                                  {"IDAT", Zlib({0, 0, 0})},
                                  {"IEND", {}}});
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0x00000000}}});
  rows.push_back({"PngColourProfile", "pngformat.c:376 test_color_contexts: png_color_profile (iCCP) loads",
                  [] {
                    // The chunk starts with the profile's name, its terminating zero and a zero
                    // for the compression method; the compressed profile follows. The contents are
                    // 3144 equal bytes and no real profile, so the picture has to load without the
                    // profile making sense.
                    Bytes profile = {'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
                    const Bytes packed = Zlib(Bytes(3144, 0x20));
                    profile.insert(profile.end(), packed.begin(), packed.end());
                    return PngOf({{"IHDR", PngHeaderData(1, 1, 8, kRgb)},
                                  {"iCCP", profile},
                                  {"IDAT", Zlib({0x00, 0xFF, 0xFF, 0xFF})},
                                  {"IEND", {}}});
                  },
                  true, 1, 1});
  rows.push_back(
      {"PngEightMiBText", "pngformat.c:946 test_chunk_size: an 8 MiB tEXt chunk loads",
       [] {
         Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
         // Eight bytes of keyword with its terminator, then 0x800000 zero bytes of text, which
         // makes the chunk slightly longer than 8 MiB. The buffer exists only while this row's
         // test builds its file.
         text.resize(0x800000 + 8, 0);
         return PngOf(
             {{"IHDR", PngHeaderData(1, 1, 1, kGrey)}, {"tEXt", text}, {"IDAT", Zlib({0x00, 0x80})}, {"IEND", {}}});
       },
       true, 1, 1});
  // No ancillary chunk is asked for, so the header's checksum is the only stale one. The row gives
  // no size, so loading is all that is checked.
  rows.push_back({"PngMinimalStaleHeader",
                  "image.c:6020 test_png_unit_properties: png_minimal (5939, IHDR checksum 0xFFFFFFFF) loads (6036)",
                  [] { return MinimalPng(true, "", {}); }, true});
  // The header's checksum is right here and only the pHYs one is stale. Both densities are 0 with
  // the unit set to 1, so a reader that divides by the density has to cope with zero.
  rows.push_back({"PngStalePhys",
                  "image.c:5981 test_png_unit_properties: png_phys (5946, pHYs checksum stale), unit 1, loads (6036)",
                  [] {
                    return MinimalPng(false, "pHYs", {0, 0, 0, 0, 0, 0, 0, 0, 1});
                  },
                  true});
  // The density is big-endian: 0x0EC4 is 14 x 256 + 196 = 3780, written once for each axis.
  rows.push_back({"PngStalePhysMetres",
                  "image.c:5984 test_png_unit_properties: pHYs of 3780 a metre, checksum stale, loads (6036)",
                  [] {
                    return MinimalPng(false, "pHYs", {0, 0, 0x0E, 0xC4, 0, 0, 0x0E, 0xC4, 1});
                  },
                  true});
  rows.push_back({"PngStaleTime",
                  "image.c:6058 test_png_datetime_property: png_time (5954, tIME checksum stale) loads (6059)",
                  [] {
                    return MinimalPng(false, "tIME", {0x07, 0xB2, 1, 1, 0, 0, 0});
                  },
                  true});
  // Four 16-bit counts, 1 to 4, in a picture that has no PLTE for them to belong to. Neither that
  // nor the stale checksum may stop the load.
  rows.push_back({"PngStaleHist",
                  "image.c:6080 test_png_histogram_property: png_hist (5962, hIST checksum stale) loads (a Windows "
                  "that fails is skipped, 6083)",
                  [] {
                    return MinimalPng(false, "hIST", {0, 1, 0, 2, 0, 3, 0, 4});
                  },
                  true});
  return rows;
}

// ------------------------------------------------------------------ GIF

GifImage Frame(std::vector<std::uint8_t> indices, bool control = false, GifControl gce = {}) {
  // The frame's size stays at GifImage's defaults, so a frame of another size needs its width and
  // height set by the caller, as the 8 x 2 animation below does. The control values are stored in
  // any case; hasControl tells whether they count.
  GifImage image;
  image.indices = std::move(indices);
  image.hasControl = control;
  image.control = gce;
  return image;
}

// In the pictures with two frames the expected pixels are those of the first frame. The rows vary
// where its colours come from (global table, local table or none) and whether its index is the
// transparent one.
std::vector<Row> GifRows() {
  std::vector<Row> rows;
  rows.push_back({"GifTransparent",
                  "image.c:3268 test_multiframegif: transparentgif (1746), GetPixel(0, 0) = 0",
                  [] {
                    // Both colours are black, so only alpha tells the outcome: index 0 is the
                    // transparent one and gives 0x00000000, where an opaque pixel would give
                    // 0xFF000000.
                    GifFile f{true, 1, 1, {0x000000, 0x000000}};
                    f.images = {Frame({0}, true, {true, 0, 0})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0x00000000}}});
  rows.push_back({"GifTwoFramesFirstShown",
                  "image.c:3141 test_multiframegif: gifanimation (3002), frame 0 GetPixel(0, 0) = 0xffffffff",
                  [] {
                    GifFile f{true, 1, 1, {0x000000, 0xFFFFFF}};
                    // The first frame is index 1, white, with transparency off, so the transparent
                    // index 0xFF beside it has no effect. The second frame is index 0, black and
                    // opaque. Showing the last frame instead of the first would give 0xFF000000.
                    f.images = {Frame({1}, true, {false, 0xFF, 10}), Frame({0}, true, {true, 1, 10})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFFFFFFFF}}});
  // Builds an 8 x 2 animation whose two versions differ only in whether index 0 of the first frame
  // is transparent. Both global colours are black, so alpha alone separates the two rows below.
  // The second frame is 2 x 2 and red through its own table; red in the result would mean that it
  // had been drawn.
  auto animation = [](bool transparent) {
    GifFile f{true, 8, 2, {0x000000, 0x000000}, 1};
    GifImage first = Frame(std::vector<std::uint8_t>(16, 0), true, {transparent, 0, 100});
    first.width = 8;
    first.height = 2;
    GifImage second = Frame({1, 1, 1, 1}, true, {false, 0, 100});
    second.width = 2;
    second.height = 2;
    second.localColours = {0xFF0000, 0xFF0000};
    f.images = {first, second};
    return GifOf(f);
  };
  // The row's function holds its own copy of the animation lambda, which is a local of GifRows and
  // is gone by the time the picture is made.
  rows.push_back({"GifFirstFrameTransparent",
                  "image.c:3336 test_multiframegif: gifanimation2 (3019), frame 0 at x = 0, 2, 4, 6 is 0 (3048)",
                  [animation] { return animation(true); },
                  true,
                  8,
                  2,
                  {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 0, 0}}});
  rows.push_back(
      {"GifFirstFrameOpaque",
       "image.c:3361 test_multiframegif: gifanimation3 (3056), frame 0 at x = 0, 2, 4, 6 is 0xff000000 (3085)",
       [animation] { return animation(false); },
       true,
       8,
       2,
       {{0, 0, 0xFF000000}, {2, 0, 0xFF000000}, {4, 0, 0xFF000000}, {6, 0, 0xFF000000}}});
  rows.push_back(
      {"GifAnimatedWithExtensions",
       "image.c:5086 test_gif_properties: animatedgif (NETSCAPE loop, comment, plain text, local tables) loads (5104)",
       [] {
         // Each table of this file has different colours, so the result names the table that was
         // used. Index 1 of the first frame's local table is 0xA4A5A6; the global table would give
         // 0x040506. The transparent index is 8, which the pixel does not have, so it stays
         // opaque.
         GifFile f{true, 1, 1, {0x010203, 0x040506, 0x070809, 0x0A0B0C}, 2};
         GifImage first = Frame({1}, true, {true, 8, 10});
         first.localColours = {0xA1A2A3, 0xA4A5A6, 0xA7A8A9, 0xAAABAC};
         GifImage second = Frame({0}, true, {true, 1, 20});
         second.localColours = {0xB1B2B3, 0xB4B5B6, 0xB7B8B9, 0xBABBBC};
         f.images = {first, second};
         Bytes bytes = GifOf(f);
         // Extensions before the first frame: a loop count, a comment, plain text.
         const Bytes extensions = {0x21, 0xFF, 0x0B, 'N',  'E',  'T',  'S',  'C',  'A',  'P',  'E', '2',
                                   '.',  '0',  0x03, 0x01, 0x05, 0x00, 0x00, 0x21, 0xFE, 0x05, 'H', 'e',
                                   'l',  'l',  'o',  0x00, 0x21, 0x01, 0x04, 't',  'e',  'x',  't', 0x00};
         // The offset is the 6-byte signature, the 7-byte screen descriptor and four global
         // colours of 3 bytes: 13 + 12 = 25. That is directly before the first frame's control
         // block. A global table of another length would need another offset, or the extensions
         // would land inside the table or a frame.
         bytes.insert(bytes.begin() + 13 + 12, extensions.begin(), extensions.end());
         return bytes;
       },
       true,
       1,
       1,
       {{0, 0, 0xFFA4A5A6}}});
  // Without any colour table Windows' GIF decoder gives black at index 0,
  // white at 1 and black beyond, for the file and for its frame
  // (gifformat.c:401-403 test_no_gif_palette); image.c records only that
  // these load.
  const std::string noTable = "; colours: gifformat.c:401 test_no_gif_palette (black at 0, white at 1, black beyond)";
  rows.push_back({"GifTwoFramesNoTable",
                  "image.c:5088 test_gif_properties: gif_2frame_no_pal loads (5104)" + noTable,
                  [] {
                    GifFile f{false, 1, 1, {}, 2};
                    f.images = {Frame({0}, true, {false, 8, 10}), Frame({0}, true, {false, 8, 20})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF000000}}});
  // The first frame has no control block and the second has one. A control applies to the image
  // after it, so nothing about the first frame may be taken from the second's.
  rows.push_back({"GifNoTableFirstControlMissing",
                  "image.c:5089 test_gif_properties: gif_2frame_missing_gce1 loads (5104)" + noTable,
                  [] {
                    GifFile f{false, 1, 1, {}, 2};
                    f.images = {Frame({0}), Frame({0}, true, {false, 8, 20})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF000000}}});
  rows.push_back({"GifNoTableSecondControlMissing",
                  "image.c:5090 test_gif_properties: gif_2frame_missing_gce2 loads (5104)" + noTable,
                  [] {
                    GifFile f{false, 1, 1, {}, 2};
                    f.images = {Frame({0}, true, {false, 8, 10}), Frame({0})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF000000}}});
  rows.push_back({"GifOneFrameNoTable",
                  "image.c:5091 test_gif_properties: gif_no_pal loads (5104)" + noTable,
                  [] {
                    GifFile f{false, 1, 1, {}, 2};
                    f.images = {Frame({0})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF000000}}});
  rows.push_back(
      {"GifNoTableIndexOne",
       "gifformat.c:402 test_no_gif_palette: gif_no_palette, index 1 (transparent by its control) is 0x00ffffff",
       [] {
         // Index 1 is white by default, and the control makes the same index transparent. Alpha
         // becomes 0 while the colour stays, so the result is 0x00FFFFFF and not 0.
         GifFile f{false, 1, 1, {}, 2};
         f.sizeFieldWithoutTable = 1;  // as gif_no_palette's screen: four colours
         f.images = {Frame({1}, true, {true, 1, 5})};
         return GifOf(f);
       },
       true,
       1,
       1,
       {{0, 0, 0x00FFFFFF}}});
  // The transparent index is still 1, so index 2 is opaque. It lies beyond the two default colours
  // and therefore comes out black.
  rows.push_back({"GifNoTableIndexTwo",
                  "gifformat.c:403 test_no_gif_palette: index 2 is 0xff000000",
                  [] {
                    GifFile f{false, 1, 1, {}, 2};
                    f.sizeFieldWithoutTable = 1;  // as gif_no_palette's screen: four colours
                    f.images = {Frame({2}, true, {true, 1, 5})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF000000}}});
  rows.push_back({"GifGlobalTable",
                  "gifformat.c:184 test_global_gif_palette: frame palette [0] = 0xff010203",
                  [] {
                    GifFile f{false, 1, 1, {0x010203, 0x040506, 0x070809, 0x0A0B0C}, 2};
                    f.images = {Frame({0}, true, {true, 1, 5})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF010203}}});
  // The same file as the row before but for its pixel, which now has the transparent index 1. The
  // table's colour 0x040506 has to survive beside alpha 0.
  rows.push_back({"GifGlobalTableTransparent",
                  "gifformat.c:185 test_global_gif_palette: frame palette [1] = 0x00040506",
                  [] {
                    GifFile f{false, 1, 1, {0x010203, 0x040506, 0x070809, 0x0A0B0C}, 2};
                    f.images = {Frame({1}, true, {true, 1, 5})};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0x00040506}}});
  rows.push_back({"GifLocalTable",
                  "gifformat.c:364 test_local_gif_palette: frame palette [0] = 0xff010203",
                  [] {
                    // The file has no global table at all, so the frame's own table is the only
                    // source of colour.
                    GifFile f{false, 1, 1, {}, 2};
                    GifImage image = Frame({0}, true, {true, 1, 5});
                    image.localColours = {0x010203, 0x040506, 0x070809, 0x0A0B0C};
                    f.images = {image};
                    return GifOf(f);
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF010203}}});
  return rows;
}

// ------------------------------------------------------------------ TIFF

constexpr std::uint16_t kShort = 3, kLong = 4;

// image.c's and tiffformat.c's tiff_1x1_data: no RowsPerStrip, no
// StripByteCounts, a ColorMap, the pixels after it.
Bytes OneByOneTiff(int photometric, int samples, int bits, std::uint32_t width, std::uint32_t height,
                   const Bytes& pixels, bool extraSamplesTag = false, std::uint32_t extraSamples = 0,
                   const std::vector<std::uint32_t>& colourMap = {}) {
  std::vector<std::uint32_t> map = colourMap;
  // A ColorMap is written for each photometric, not only for palettes. Its length is three values
  // for each possible index: 3 << 1 = 6 for 1 bit and 3 << 8 = 768 for 8. The depth is capped at 8
  // because the test also asks for 16 to 32 bits, for which the shift would give enormous maps.
  if (map.empty()) map.assign(std::size_t{3} << std::min(bits, 8), 0);
  // The tags are listed in rising order, as TIFF wants its directory. BitsPerSample (258) has one
  // value for each sample, so three samples of 8 bits are written as 8, 8, 8.
  std::vector<TiffTag> tags = {
      {254, kLong, {0}},
      {256, kLong, {width}},
      {257, kLong, {height}},
      {258, kShort, std::vector<std::uint32_t>(static_cast<std::size_t>(samples), static_cast<std::uint32_t>(bits))},
      {259, kShort, {1}},
      {262, kShort, {static_cast<std::uint32_t>(photometric)}},
      {273, kLong, {kTiffPixels}},
      {277, kShort, {static_cast<std::uint32_t>(samples)}},
      {296, kShort, {2}},
      {320, kShort, map}};
  // A flag of its own decides whether the tag is written, since 0 is also a value that a caller
  // may want in the file. Coming last, 338 keeps the rising order.
  if (extraSamplesTag) tags.push_back({338, kShort, {extraSamples}});
  return TiffOfTags(tags, pixels);
}

// tiff_1x1_data's pixels: 1, 0, 2, 3, ..., then zeros; for fewer than 8
// bits a sample test_color_formats puts 0x55 0xC3 0xB8 0x55 first.
Bytes OneByOnePixels(bool low) {
  Bytes pixels = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5};
  // 32 bytes cover each picture that TiffRows makes from them. The largest is 5 x 2 with four
  // 4-bit samples: 10 bytes a row, 20 in all.
  pixels.resize(32, 0);
  // Only the first four bytes change. The fifth is still 4, the sixth 5 and so on, and those turn
  // up in the expected values of the 4-bit RGB and RGBA rows.
  if (low) {
    pixels[0] = 0x55;
    pixels[1] = 0xC3;
    pixels[2] = 0xB8;
    pixels[3] = 0x55;
  }
  return pixels;
}

// tiffformat.c's generate_tiff_palette, as 16-bit ColorMap entries.
std::vector<std::uint32_t> GeneratedColourMap(unsigned count) {
  // The first four entries come from the table, the later ones from their own index: entry 5 is
  // red 0x05, green 0x45, blue 0x85. Multiplying by 257 puts the byte in both halves of the 16-bit
  // value, so 0x11 becomes 0x1111 and its high byte is again 0x11.
  std::vector<std::uint32_t> red(count), green(count), blue(count);
  const std::uint32_t first[4][3] = {{0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}, {0x77, 0x88, 0x99}, {0xA1, 0xB5, 0xFF}};
  for (unsigned i = 0; i < count; ++i) {
    red[i] = (i < 4 ? first[i][0] : i) * 257;
    green[i] = (i < 4 ? first[i][1] : (i | 0x40)) * 257;
    blue[i] = (i < 4 ? first[i][2] : (i | 0x80)) * 257;
  }
  // A ColorMap holds all the reds, then all the greens, then all the blues. Two colours therefore
  // give six values, with the greens at 2 and 3.
  std::vector<std::uint32_t> map = red;
  map.insert(map.end(), green.begin(), green.end());
  map.insert(map.end(), blue.begin(), blue.end());
  return map;
}

// A row of pixels from BGR(A) bytes, as WIC's 24bppBGR or 32bppBGRA frame gives them.
std::vector<Pixel> FromBgr(const std::vector<int>& bytes, unsigned channels) {
  std::vector<Pixel> pixels;
  // Each group of three or four bytes makes one pixel of row 0; an incomplete group at the end is
  // dropped. With three channels alpha is set to 0xFF, so {204, 85, 85} becomes 0xFF5555CC.
  for (std::size_t i = 0; i + channels <= bytes.size(); i += channels) {
    const std::uint32_t a = channels == 4 ? static_cast<std::uint32_t>(bytes[i + 3]) : 0xFF;
    pixels.push_back({static_cast<std::uint32_t>(i / channels), 0,
                      a << 24 | static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
                          static_cast<std::uint32_t>(bytes[i + 1]) << 8 | static_cast<std::uint32_t>(bytes[i])});
  }
  return pixels;
}

std::vector<Pixel> Greys(const std::vector<std::uint8_t>& values) {
  std::vector<Pixel> pixels;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The multiplication copies the grey into red, green and blue, so 0x55 becomes 0xFF555555. A
    // value of one byte cannot carry into the next channel.
    pixels.push_back({static_cast<std::uint32_t>(i), 0, 0xFF000000u | 0x010101u * values[i]});
  }
  return pixels;
}

// TIFF's photometric numbers run through these rows: 1 is grey with black at zero, 2 is RGB, 3 a
// palette and 5 CMYK. The first group checks load and size for 24 kinds; the later ones compare
// pixels, refuse unsupported kinds and try files with other sets of tags.
std::vector<Row> TiffRows() {
  std::vector<Row> rows;
  // image.c test_tiff_color_formats: a format given is a load (Ok, or
  // InvalidParameter on XP), 0 a failure.
  struct Kind {
    int photometric, samples, bits;
    bool shown;
  };
  // Samples of 24 bits are refused in each photometric that has them here. At 32 bits grey loads
  // and CMYK does not, and CMYK of 1 or 4 bits is refused as well, so a decoder cannot judge by
  // the depth alone.
  const Kind kinds[] = {{2, 3, 1, true}, {2, 3, 4, true},  {2, 3, 8, true},   {2, 3, 16, true},  {2, 3, 24, false},
                        {2, 4, 1, true}, {2, 4, 4, true},  {2, 4, 8, true},   {2, 4, 16, true},  {2, 4, 24, false},
                        {1, 1, 1, true}, {1, 1, 8, true},  {1, 1, 16, true},  {1, 1, 24, false}, {1, 1, 32, true},
                        {3, 1, 1, true}, {3, 1, 4, true},  {3, 1, 8, true},   {5, 4, 1, false},  {5, 4, 4, false},
                        {5, 4, 8, true}, {5, 4, 16, true}, {5, 4, 24, false}, {5, 4, 32, false}};
  for (const Kind& kind : kinds) {
    // Names such as "Tiff2x3x24". The unsupported kinds further down include some of these again
    // and are called "TiffWic..." to stay distinct.
    const std::string name = "Tiff" + std::to_string(kind.photometric) + "x" + std::to_string(kind.samples) + "x" +
                             std::to_string(kind.bits);
    rows.push_back(
        {name,
         "image.c@01abc4ab test_tiff_color_formats: photometric " + std::to_string(kind.photometric) + ", " +
             std::to_string(kind.samples) + " samples of " + std::to_string(kind.bits) + " bits " +
             (kind.shown ? "loads" : "fails"),
         [kind] { return OneByOneTiff(kind.photometric, kind.samples, kind.bits, 1, 1, OneByOnePixels(false)); },
         kind.shown, kind.shown ? 1u : 0u, kind.shown ? 1u : 0u});
  }
  // tiffformat.c test_color_formats: the same file at other sizes, the
  // first row of pixels as WIC copies them.
  const std::string wic = "test_color_formats (pixels compared at 1252): ";
  // The bits run on without regard to bytes: 0x55 0xC3 is 01010101 11000011, so the first pixel is
  // 0, 1, 0 (green) and the third takes its blue from the second byte. Only the first of the two
  // rows is compared.
  rows.push_back({"TiffRgb1Bit", "tiffformat.c:1048 " + wic + "RGB, 1 bit a sample, 10 x 2: 24bppBGR",
                  [] { return OneByOneTiff(2, 3, 1, 10, 2, OneByOnePixels(true)); }, true, 10, 2,
                  FromBgr({0, 255, 0,   255, 0,   255, 255, 255, 0, 0, 0,   255, 255, 0, 0,
                           0, 255, 255, 255, 255, 255, 0,   0,   0, 0, 255, 0,   255, 0, 255},
                          3)});
  // Each 4-bit sample n becomes n x 17. The first three are 5, 5 and 12, so red and green are 85
  // and blue is 204, listed blue first. The fourth pixel takes its red from the fifth byte, 0x04.
  rows.push_back({"TiffRgb4Bits", "tiffformat.c:1049 " + wic + "RGB, 4 bits a sample, 5 x 2: 24bppBGR",
                  [] { return OneByOneTiff(2, 3, 4, 5, 2, OneByOnePixels(true)); }, true, 5, 2,
                  FromBgr({204, 85, 85, 136, 187, 51, 0, 85, 85, 85, 0, 68, 0, 102, 0}, 3)});
  rows.push_back({"TiffRgb8Bits", "tiffformat.c:1050 " + wic + "RGB, 8 bits a sample, 3 x 1: 24bppBGR",
                  [] { return OneByOneTiff(2, 3, 8, 3, 1, OneByOnePixels(false)); }, true, 3, 1,
                  FromBgr({2, 0, 1, 5, 4, 3, 8, 7, 6}, 3)});
  // Without an ExtraSamples tag the fourth sample still counts as alpha, and as straight alpha.
  // The third pixel is 1, 1, 0, 0: yellow with alpha 0, its colour kept.
  rows.push_back({"TiffRgba1BitNoExtraSamples",
                  "tiffformat.c:1054 " + wic + "RGBA, 1 bit a sample, no ExtraSamples, 5 x 2: 32bppBGRA",
                  [] { return OneByOneTiff(2, 4, 1, 5, 2, OneByOnePixels(true)); }, true, 5, 2,
                  FromBgr({0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 255, 0, 0, 255, 255, 0, 255, 255}, 4)});
  rows.push_back({"TiffRgba4BitsNoExtraSamples",
                  "tiffformat.c:1056 " + wic + "RGBA, 4 bits a sample, no ExtraSamples, 5 x 2: 32bppBGRA",
                  [] { return OneByOneTiff(2, 4, 4, 5, 2, OneByOnePixels(true)); }, true, 5, 2,
                  FromBgr({204, 85, 85, 51, 85, 136, 187, 85, 0, 68, 0, 85, 0, 102, 0, 119, 0, 136, 0, 153}, 4)});
  rows.push_back({"TiffRgba8BitsNoExtraSamples",
                  "tiffformat.c:1058 " + wic + "RGBA, 8 bits a sample, no ExtraSamples, 4 x 1: 32bppBGRA",
                  [] { return OneByOneTiff(2, 4, 8, 4, 1, OneByOnePixels(false)); }, true, 4, 1,
                  FromBgr({2, 0, 1, 3, 6, 5, 4, 7, 0, 9, 8, 1, 4, 3, 2, 5}, 4)});
  rows.push_back({"TiffBlackWhite", "tiffformat.c:1066 " + wic + "BlackIsZero, 1 bit, 30 x 1: BlackWhite",
                  [] { return OneByOneTiff(1, 1, 1, 30, 1, OneByOnePixels(true)); }, true, 30, 1,
                  Greys({0,   255, 0, 255, 0,   255, 0, 255, 255, 255, 0,   0, 0,   0, 255,
                         255, 255, 0, 255, 255, 255, 0, 0,   0,   0,   255, 0, 255, 0, 255})});
  // An odd number of pixels: seven samples end in the high half of the fourth byte, and the low
  // half is padding. Sample 0xC becomes 0xCC.
  rows.push_back({"TiffGrey4Bits", "tiffformat.c:1067 " + wic + "BlackIsZero, 4 bits, 7 x 1: 4bppGray",
                  [] { return OneByOneTiff(1, 1, 4, 7, 1, OneByOnePixels(true)); }, true, 7, 1,
                  Greys({0x55, 0x55, 0xCC, 0x33, 0xBB, 0x88, 0x55})});
  rows.push_back({"TiffGrey8Bits", "tiffformat.c:1068 " + wic + "BlackIsZero, 8 bits, 10 x 1: 8bppGray",
                  [] { return OneByOneTiff(1, 1, 8, 10, 1, OneByOnePixels(false)); }, true, 10, 1,
                  Greys({1, 0, 2, 3, 4, 5, 6, 7, 8, 9})});
  // The first four colours of GeneratedColourMap, with alpha added. The two tables must be kept
  // equal, since the file is made from one and the expectation from the other.
  const std::uint32_t palette[4] = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFA1B5FF};
  // The pixels picked cross byte borders. 0x55 starts 0, 1; pixels 8 and 10 are bits 0 and 2 of
  // 0xC3, that is 1 and 0; pixel 31 is the last bit of the closing 0x55, a 1.
  rows.push_back(
      {"TiffPalette1Bit",
       "tiffformat.c:1073 " + wic + "palette, 1 bit, 32 x 1 (palette of generate_tiff_palette, 649)",
       [] { return OneByOneTiff(3, 1, 1, 32, 1, OneByOnePixels(true), false, 0, GeneratedColourMap(2)); },
       true,
       32,
       1,
       {{0, 0, palette[0]}, {1, 0, palette[1]}, {8, 0, palette[1]}, {10, 0, palette[0]}, {31, 0, palette[1]}}});
  rows.push_back({"TiffPalette8Bits",
                  "tiffformat.c:1075 " + wic + "palette, 8 bits, 3 x 1 (palette of generate_tiff_palette, 649)",
                  [] { return OneByOneTiff(3, 1, 8, 3, 1, OneByOnePixels(false), false, 0, GeneratedColourMap(256)); },
                  true,
                  3,
                  1,
                  {{0, 0, palette[1]}, {1, 0, palette[0]}, {2, 0, palette[2]}}});
  // A refused kind together with the line that tests it, which goes into the row's source text.
  struct Unsupported {
    int photometric, samples, bits, line;
  };
  for (const Unsupported& kind : {Unsupported{2, 3, 24, 1052}, Unsupported{2, 4, 24, 1062}, Unsupported{1, 1, 24, 1070},
                                  Unsupported{5, 4, 1, 1082}, Unsupported{5, 4, 4, 1083}, Unsupported{5, 4, 24, 1086},
                                  Unsupported{5, 4, 32, 1087}}) {
    rows.push_back({"TiffWic" + std::to_string(kind.photometric) + "x" + std::to_string(kind.samples) + "x" +
                        std::to_string(kind.bits),
                    "tiffformat.c:" + std::to_string(kind.line) + " test_color_formats: photometric " +
                        std::to_string(kind.photometric) + ", " + std::to_string(kind.samples) + " samples of " +
                        std::to_string(kind.bits) + " bits: unsupported pixel format (1207)",
                    [kind] {
                      // Unlike the rows above, these files do have an ExtraSamples tag, with the
                      // value 0.
                      return OneByOneTiff(kind.photometric, kind.samples, kind.bits, 1, 1, OneByOnePixels(false), true,
                                          0);
                    },
                    false});
  }
  // tiffformat.c test_tiff_4bps_bgra: RGBA of 1 bit a sample without
  // ExtraSamples, read as straight alpha; the 5 x 2 one's strip byte count
  // (4) is less than its rows need (6), and Windows reads its second row
  // from the bytes after it (todo_wine for that row).
  auto bgra1 = [](std::uint32_t width, Bytes pixels) {
    // The byte count is fixed at 4 and the height at 2. At 3 pixels a row takes 12 bits, rounded
    // up to 2 bytes, and 4 is exact; at 5 pixels it takes 20 bits, hence 3 bytes a row and 6 in
    // all. BitsPerSample has one value for the four samples.
    return TiffOfTags({{254, kShort, {0}},
                       {256, kLong, {width}},
                       {257, kLong, {2}},
                       {258, kShort, {1}},
                       {259, kShort, {1}},
                       {262, kShort, {2}},
                       {273, kLong, {kTiffPixels}},
                       {277, kShort, {4}},
                       {278, kLong, {2}},
                       {279, kLong, {4}},
                       {284, kShort, {1}},
                       {296, kShort, {2}}},
                      pixels);
  };
  // Each hexadecimal digit is one pixel, its bits being red, green, blue, alpha. 0x12 0x30 gives 1
  // (opaque black), 2 (blue, alpha 0), 3 (opaque blue) and a padding digit. 0x47 0xE0 gives 4, 7
  // and E: green with alpha 0, opaque cyan, and white with alpha 0.
  rows.push_back({"TiffRgba1Bit3x2",
                  "tiffformat.c:1276 test_tiff_4bps_bgra (1265): 3 x 2, expected_data",
                  [bgra1] {
                    return bgra1(3, {0x12, 0x30, 0x47, 0xE0, 0, 0});
                  },
                  true,
                  3,
                  2,
                  {{0, 0, 0xFF000000},
                   {1, 0, 0x000000FF},
                   {2, 0, 0xFF0000FF},
                   {0, 1, 0x0000FF00},
                   {1, 1, 0xFF00FFFF},
                   {2, 1, 0x00FFFFFF}}});
  // The second row is 0xE8 0xF0 0xA0, and the count of 4 ends after 0xE8. Its last three pixels,
  // F, 0 and A, thus come from bytes beyond the count. Stopping at the count would leave pixels 2
  // and 4 zero instead of white and 0x00FF00FF.
  rows.push_back({"TiffRgba1Bit5x2ShortStrip",
                  "tiffformat.c@07faece4 test_tiff_4bps_bgra: 5 x 2, expected_data_5x2 (todo_wine for its second row)",
                  [bgra1] {
                    return bgra1(5, {0x12, 0x34, 0x70, 0xE8, 0xF0, 0xA0});
                  },
                  true,
                  5,
                  2,
                  {{0, 0, 0xFF000000},
                   {1, 0, 0x000000FF},
                   {2, 0, 0xFF0000FF},
                   {3, 0, 0x0000FF00},
                   {4, 0, 0xFF00FFFF},
                   {0, 1, 0x00FFFFFF},
                   {1, 1, 0x00FF0000},
                   {2, 1, 0xFFFFFFFF},
                   {3, 1, 0x00000000},
                   {4, 1, 0x00FF00FF}}});
  // tiffformat.c test_tiff_24bpp, test_tiff_8bpp_palette, test_tiff_8bpp_alpha, test_tiff_1bpp_palette.
  auto simple = [](std::uint32_t width, std::uint32_t height, int bits, int samples, int photometric, Bytes pixels,
                   std::vector<TiffTag> more) {
    // Writes the picture as a single strip: RowsPerStrip is the height and the byte count is the
    // length of the pixels given, including any bytes beyond what the picture needs.
    std::vector<TiffTag> tags = {
        {254, kShort, {0}},
        {256, kLong, {width}},
        {257, kLong, {height}},
        {258, kShort, std::vector<std::uint32_t>(static_cast<std::size_t>(samples), static_cast<std::uint32_t>(bits))},
        {259, kShort, {1}},
        {262, kShort, {static_cast<std::uint32_t>(photometric)}},
        {273, kLong, {kTiffPixels}},
        {277, kShort, {static_cast<std::uint32_t>(samples)}},
        {278, kLong, {height}},
        {279, kLong, {static_cast<std::uint32_t>(pixels.size())}},
        {296, kShort, {2}}};
    tags.insert(tags.end(), more.begin(), more.end());
    return TiffOfTags(tags, pixels);
  };
  rows.push_back({"TiffRgb1x1",
                  "tiffformat.c:789 test_tiff_24bpp (779): 24bppBGR 0x33 0x22 0x11",
                  [simple] {
                    return simple(1, 1, 8, 3, 2, {0x11, 0x22, 0x33}, {});
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFF112233}}});
  rows.push_back({"TiffPalette4x1",
                  "tiffformat.c:717 test_tiff_8bpp_palette (679): palette 0xff112233 0xff445566 ...",
                  [simple] {
                    return simple(4, 1, 8, 1, 3, {0, 1, 2, 3}, {{320, kShort, GeneratedColourMap(256)}});
                  },
                  true,
                  4,
                  1,
                  {{0, 0, palette[0]}, {1, 0, palette[1]}, {2, 0, palette[2]}, {3, 0, palette[3]}}});
  // Grey with associated alpha, two bytes a pixel and so 8 bytes for 2 x 2. Only load and size are
  // compared, as the test cited gives no straight pixel values to hold it to.
  rows.push_back({"TiffGreyAlphaAssociated", "tiffformat.c:600 test_tiff_8bpp_alpha (586): 2 x 2 loads (32bppPBGRA)",
                  [simple] {
                    return simple(2, 2, 8, 2, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                                  {{284, kShort, {1}}, {338, kShort, {1}}});
                  },
                  true, 2, 2});
  rows.push_back({"TiffBlackWhite1x1", "tiffformat.c:468 test_tiff_1bpp_palette (460): 1 x 1 BlackWhite loads",
                  [simple] {
                    return simple(1, 1, 1, 1, 1, {0x11, 0x22, 0x33, 0}, {});
                  },
                  true, 1, 1});
  return rows;
}

// ------------------------------------------------------------------ BMP

// Run-length data of `rows` (top row first) over `palette`: each row from the
// bottom as runs, RLE8 of one index or RLE4 of two alternating ones, then the
// end of the picture.
Bytes RunLengths(const std::vector<std::vector<std::uint32_t>>& rows, const std::vector<std::uint32_t>& palette,
                 bool four) {
  // Finds a colour's place in the palette, ignoring the top byte. A colour that is missing throws
  // and so fails the test, instead of writing a wrong index. For RLE4 the index must stay below
  // 16, since two of them share a byte.
  auto index = [&palette](std::uint32_t colour) {
    for (std::size_t i = 0; i < palette.size(); ++i) {
      if ((palette[i] & 0xFFFFFF) == (colour & 0xFFFFFF)) return static_cast<std::uint8_t>(i);
    }
    throw std::runtime_error("colour not in the palette");
  };
  Bytes out;
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    std::size_t x = 0;
    while (x < row->size()) {
      const std::uint8_t a = index((*row)[x]);
      // For RLE4 the run alternates between this pixel and the next. At the last pixel of a row
      // there is no next one, so b repeats a.
      const std::uint8_t b = four && x + 1 < row->size() ? index((*row)[x + 1]) : a;
      // The run grows while the pixels go on alternating, odd places against b and even ones
      // against a. The top RLE4 row has indices 1, 5, 1, 5, 2, 2, 2, 2 and is written as 4 0x15, 4
      // 0x22. The count has to fit in one byte; the pictures here are 8 wide.
      std::size_t n = 1;
      while (x + n < row->size() && index((*row)[x + n]) == (four && n % 2 == 1 ? b : a)) ++n;
      out.push_back(static_cast<std::uint8_t>(n));
      out.push_back(four ? static_cast<std::uint8_t>(a << 4 | b) : a);
      x += n;
    }
    // The end of line mark, two zeros. It is written after the last row as well, so the list of
    // rows must not be empty: the statement after the loop turns the final 0 0 into 0 1, the end
    // of the picture.
    out.insert(out.end(), {0, 0});
  }
  out.back() = 1;  // the last end of line ends the picture
  return out;
}

std::vector<Row> BmpRows() {
  std::vector<Row> rows;

  // Each row is 6 bytes of pixels and 2 of padding, blue first. The first eight bytes are
  // therefore the bottom row, y = 2, black and green, and the last eight are the top row, magenta
  // and white.
  rows.push_back({"Bmp24Bits2x3",
                  "bmpformat.c:70 test_decode_24bpp (54): 24bppBGR, rows top first",
                  [] {
                    // Bottom-up rows of 2 pixels, each padded to 8 bytes.
                    return BmpOf({40, 2, 3, 24, 0, {}, {0,   0, 0, 0, 255, 0, 0,   0,   255, 0,   0, 255,
                                                        255, 0, 0, 0, 255, 0, 255, 255, 255, 255, 0, 0}});
                  },
                  true,
                  2,
                  3,
                  {{0, 0, 0xFFFF00FF},
                   {1, 0, 0xFFFFFFFF},
                   {0, 1, 0xFF0000FF},
                   {1, 1, 0xFF00FFFF},
                   {0, 2, 0xFF000000},
                   {1, 2, 0xFF00FF00}}});
  rows.push_back({"Bmp1BitCoreHeader",
                  "bmpformat.c:291 test_decode_1bpp (278): palette 0xff0000ff 0xff00ff00 (293), indices 0x80 0xc0",
                  [] {
                    // The bottom row comes first in the data too: 0xC0 has bits 1, 1 and gives two
                    // green pixels at y = 1. 0x80 has bits 1, 0 and gives green and blue at y = 0.
                    // Each row of one used byte is padded to four.
                    return BmpOf({12, 2, 2, 1, 0, {0x0000FF, 0x00FF00}, {0xC0, 0, 0, 0, 0x80, 0, 0, 0}});
                  },
                  true,
                  2,
                  2,
                  {{0, 0, 0xFF00FF00}, {1, 0, 0xFF0000FF}, {0, 1, 0xFF00FF00}, {1, 1, 0xFF00FF00}}});
  rows.push_back(
      {"Bmp4BitTopDown",
       "bmpformat.c:449 test_decode_4bpp (436): top-down, palette with reserved bytes set (451), indices 0x01 0x23",
       [] {
         // The negative height puts the top row first, so 0x01 is y = 0 with indices 0 and 1. The
         // top bytes of the palette entries must not reach the result: 0x17FF0000 has to come out
         // as 0xFFFF0000.
         return BmpOf({40,
                       2,
                       -2,
                       4,
                       0,
                       {0x0000FF, 0xFF00FF00, 0x17FF0000, 0x01800080, 0xFFFFFF},
                       {0x01, 0, 0, 0, 0x23, 0, 0, 0}});
       },
       true,
       2,
       2,
       {{0, 0, 0xFF0000FF}, {1, 0, 0xFF00FF00}, {0, 1, 0xFFFF0000}, {1, 1, 0xFF800080}}});
  // Turns a whole picture into expected pixels, so that both run-length rows compare all 64, each
  // made opaque.
  auto pixels = [](const std::vector<std::vector<std::uint32_t>>& image) {
    std::vector<Pixel> out;
    for (std::uint32_t y = 0; y < image.size(); ++y) {
      for (std::uint32_t x = 0; x < image[y].size(); ++x) out.push_back({x, y, 0xFF000000u | image[y][x]});
    }
    return out;
  };
  // test_decode_rle8's expected_imagedata and palette (32bppBGR: opaque).
  const std::vector<std::vector<std::uint32_t>> rle8 = {
      {0x0000ff, 0xffffff, 0x0000ff, 0xffffff, 0xff0000, 0xff0000, 0xff0000, 0xff0000},
      {0xffffff, 0x0000ff, 0xffffff, 0x0000ff, 0xee0000, 0xee0000, 0xee0000, 0xee0000},
      {0x0000ff, 0xffffff, 0x0000ff, 0xffffff, 0xdd0000, 0xdd0000, 0xdd0000, 0xdd0000},
      {0xffffff, 0x0000ff, 0xffffff, 0x0000ff, 0xcc0000, 0xcc0000, 0xcc0000, 0xcc0000},
      {0x00cc00, 0x00cc00, 0x00cc00, 0x00cc00, 0x000000, 0x111111, 0x111111, 0x555555},
      {0x00dd00, 0x00dd00, 0x00dd00, 0x00dd00, 0x222222, 0xff00ff, 0xff00ff, 0x333333},
      {0x00ee00, 0x00ee00, 0x00ee00, 0x00ee00, 0x222222, 0xff00ff, 0xff00ff, 0x333333},
      {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00, 0x555555, 0x444444, 0x444444, 0x000000}};
  // Seventeen colours, with white at index 16, so the indices need more than the four bits of
  // RLE4.
  const std::vector<std::uint32_t> rle8Palette = {0x000000, 0x111111, 0x0000ff, 0x222222, 0xcc0000, 0xdd0000,
                                                  0xee0000, 0x333333, 0xff0000, 0x444444, 0xff00ff, 0x555555,
                                                  0x00cc00, 0x00dd00, 0x00ee00, 0x00ff00, 0xffffff};
  rows.push_back({"BmpRle8", "bmpformat.c:619 test_decode_rle8 (606): 8 x 8, expected_imagedata, palette 629",
                  [rle8, rle8Palette] {
                    // The table rle8 is both the source of the file and the expected result. An
                    // error in its colours would not show as a failure, while an error in the
                    // coding or the decoding would.
                    return BmpOf({40, 8, 8, 8, 1, rle8Palette, RunLengths(rle8, rle8Palette, false)});
                  },
                  true, 8, 8, pixels(rle8)});
  const std::vector<std::vector<std::uint32_t>> rle4 = {
      {0x0000ff, 0xffffff, 0x0000ff, 0xffffff, 0xff0000, 0xff0000, 0xff0000, 0xff0000},
      {0xffffff, 0x0000ff, 0xffffff, 0x0000ff, 0xff0000, 0xff0000, 0xff0000, 0xff0000},
      {0x0000ff, 0xffffff, 0x0000ff, 0xffffff, 0xff0000, 0xff0000, 0xff0000, 0xff0000},
      {0xffffff, 0x0000ff, 0xffffff, 0x0000ff, 0xff0000, 0xff0000, 0xff0000, 0xff0000},
      {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00, 0x000000, 0x000000, 0x000000, 0x000000},
      {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00, 0x000000, 0xff00ff, 0xff00ff, 0x000000},
      {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00, 0x000000, 0xff00ff, 0xff00ff, 0x000000},
      {0x00ff00, 0x00ff00, 0x00ff00, 0x00ff00, 0x000000, 0x000000, 0x000000, 0x000000}};
  const std::vector<std::uint32_t> rle4Palette = {0x000000, 0x0000ff, 0xff0000, 0xff00ff, 0x00ff00, 0xffffff};
  rows.push_back({"BmpRle4", "bmpformat.c:788 test_decode_rle4 (775): 8 x 8, expected_imagedata, palette 798",
                  [rle4, rle4Palette] {
                    return BmpOf({40, 8, 8, 4, 2, rle4Palette, RunLengths(rle4, rle4Palette, true)});
                  },
                  true, 8, 8, pixels(rle4)});
  // A GIF among the BMP rows; the list it is in makes no difference to the test. Removing the last
  // byte relies on GifOf ending the file with its trailer.
  rows.push_back({"GifWithoutTrailer",
                  "gifformat.c:602 test_gif_notrailer (568): a 1 x 1 GIF without its trailer loads, one frame (623)",
                  [] {
                    GifFile f{false, 1, 1, {0xFFFFFF, 0xFFFFFF}, 0};
                    f.images = {Frame({0})};
                    Bytes bytes = GifOf(f);
                    bytes.pop_back();  // the trailer
                    return bytes;
                  },
                  true,
                  1,
                  1,
                  {{0, 0, 0xFFFFFFFF}}});
  return rows;
}

// ------------------------------------------------------------------ image.c's 1 x 1 pictures

// test_image_properties loads each of image.c's five 1 x 1 pictures (3950):
// PNG with pHYs and tIME (1730), JPEG of 4:2:0 colour (1760), RGB TIFF
// (1781), 1-bit BMP (1752), GIF87a (1740).
std::vector<Row> OneByOneRows() {
  const std::string loads = " test_image_properties: loads (3950)";
  // The picture handed to the JPEG encoder, one opaque white pixel. The row's function keeps a
  // copy of it.
  Pixels white;
  white.width = white.height = 1;
  white.bgra = {0xFF, 0xFF, 0xFF, 0xFF};
  return {
      {"ImagePng",
       "image.c:3926" + loads,
       [] {
         return PngOf({{"IHDR", PngHeaderData(1, 1, 8, kRgb)},
                       {"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}},
                       {"tIME", {0x07, 0xD5, 6, 3, 15, 7, 45}},
                       {"IDAT", Zlib({0x00, 0xFF, 0xFF, 0xFF})},
                       {"IEND", {}}});
       },
       true,
       1,
       1,
       {}},
      {"ImageJpeg",
       "image.c:3927" + loads,
       [white] {
         // JPEG is lossy, so the row lists no pixel and holds only the load and the size.
         return EncodeJpeg(white, JpegOptions{false, false, false, 90, true});
       },
       true,
       1,
       1,
       {}},
      {"ImageTiff",
       "image.c:3928" + loads,
       [] {
         // Width and height are SHORT here, where the other TIFF files use LONG, and RowsPerStrip
         // is 64 for a picture one row high. The strip's byte count, 3, is the real length.
         return TiffOfTags({{254, kLong, {0}},
                            {256, kShort, {1}},
                            {257, kShort, {1}},
                            {258, kShort, {8, 8, 8}},
                            {259, kShort, {1}},
                            {262, kShort, {2}},
                            {273, kLong, {kTiffPixels}},
                            {274, kShort, {1}},
                            {277, kShort, {3}},
                            {278, kShort, {64}},
                            {279, kLong, {3}},
                            {284, kShort, {1}},
                            {296, kShort, {2}}},
                           {0, 0, 0});
       },
       true,
       1,
       1,
       {}},
      {"ImageBmp",
       "image.c:3929" + loads,
       [] {
         return BmpOf({40, 1, 1, 1, 0, {0xFFFFFF, 0xFFFFFF}, {0, 0, 0, 0}});
       },
       true,
       1,
       1,
       {{0, 0, 0xFFFFFFFF}}},
      {"ImageGif",
       "image.c:3930" + loads,
       [] {
         GifFile f{false, 1, 1, {0xFFFFFF, 0xFFFFFF}, 0};
         f.images = {Frame({0})};
         return GifOf(f);
       },
       true,
       1,
       1,
       {{0, 0, 0xFFFFFFFF}}},
  };
}

// ------------------------------------------------------------------ the table

std::vector<Row> AllRows() {
  // Called when GoogleTest expands the parameters, before the tests run. Only descriptions and
  // functions are gathered at that point, no picture bytes.
  std::vector<Row> rows = PngRows();
  for (auto part : {GifRows(), TiffRows(), BmpRows(), OneByOneRows()})
    rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// The fixture adds nothing of its own; it exists to give the table's test a Row as its parameter.
class Conformance : public testing::TestWithParam<Row> {};

// Makes the row's file in a scratch folder, loads it through the GDI+ functions and compares in
// order of dependence: status, size, then pixels. The file is called "picture" without an
// extension, so its kind can only be told from its contents.
TEST_P(Conformance, AsWindowsDecodesIt) {
  const Row& row = GetParam();
  // Adds the cited Wine test to each failure message below, which tells where the expectation
  // comes from.
  SCOPED_TRACE(row.source);
  const ScratchDir dir;
  WriteBytes(dir.path() / "picture", row.make());
  const Loaded loaded = LoadThroughGdiplus(dir.path() / "picture");
  // A refused row ends here, since without a loaded picture there is no size or pixel to compare.
  // Which error it was is not looked at.
  if (!row.shown) {
    EXPECT_NE(loaded.status, Gdiplus::Ok);
    return;
  }
  ASSERT_EQ(loaded.status, Gdiplus::Ok);
  if (row.width != 0) {
    EXPECT_EQ(loaded.width, row.width);
    EXPECT_EQ(loaded.height, row.height);
  }
  for (const Pixel& pixel : row.pixels) {
    // These must be assertions that stop the test: ArgbAt does no range check, and a picture
    // smaller than expected would otherwise be read past its end.
    ASSERT_LT(pixel.x, loaded.width);
    ASSERT_LT(pixel.y, loaded.height);
    EXPECT_EQ(ArgbAt(loaded, pixel.x, pixel.y), pixel.argb) << std::hex << "at (" << pixel.x << ", " << pixel.y << ")";
  }
}

// The suite's full name is "Wine/Conformance", so it does not clash with the plain tests below,
// whose suite is "Conformance" and has no fixture. The generator takes each row's name in place of
// a running number.
INSTANTIATE_TEST_SUITE_P(Wine, Conformance, testing::ValuesIn(AllRows()),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

// image.c:495 test_LoadingImages: GdipCreateBitmapFromFile of a file that
// does not exist answers InvalidParameter (todo_wine) and leaves no bitmap
// (496).
TEST(Conformance, MissingFileIsInvalidParameter) {
  const ScratchDir dir;
  const std::wstring name = (dir.path() / "nonexistent").wstring();
  // Copies the name one character at a time, as wchar_t and WCHAR need not have the same width off
  // Windows. The zero added after it ends the string, which a vector does not do by itself.
  std::vector<WCHAR> wide(name.begin(), name.end());
  wide.push_back(0);
  // Starts the pointer off as something other than null, so that null afterwards shows that the
  // call wrote it. It is an address to compare and is not read through.
  int placeholder = 0;
  auto* bitmap = reinterpret_cast<Gdiplus::GpBitmap*>(&placeholder);
  EXPECT_EQ(Gdiplus::GdipCreateBitmapFromFile(wide.data(), &bitmap), Gdiplus::InvalidParameter);
  EXPECT_EQ(bitmap, nullptr);
}

// Where Windows shows a picture but no Wine test records its pixels, the
// layer's own choices: samples wider than 8 bits keep their high byte, CMYK
// becomes RGB as (255 - C) x (255 - K) / 255, and rows that the file ends
// before are left zero.
TEST(Conformance, LayerChoicesWhereWindowsRecordsNoPixels) {
  const ScratchDir dir;
  // The pictures take turns in one file, so each is loaded before the next is written.
  auto load = [&dir](const Bytes& bytes) {
    WriteBytes(dir.path() / "picture", bytes);
    return LoadThroughGdiplus(dir.path() / "picture");
  };
  // CMYK of 16 bits: cyan 0x8000, magenta 0x0000, yellow 0xFFFF, black 0x4000 (little-endian).
  const Loaded cmyk = load(OneByOneTiff(5, 4, 16, 1, 1, {0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x40}));
  ASSERT_EQ(cmyk.status, Gdiplus::Ok);
  // With the high bytes, C = 0x80, M = 0, Y = 0xFF and K = 0x40. Red is 127 x 191 / 255 = 95 =
  // 0x5F, green 255 x 191 / 255 = 191 = 0xBF, and blue is 0 because yellow is full.
  EXPECT_EQ(ArgbAt(cmyk, 0, 0), 0xFF5FBF00u) << std::hex << ArgbAt(cmyk, 0, 0);
  // Grey of 32 bits.
  const Loaded grey = load(OneByOneTiff(1, 1, 32, 2, 1, {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x12}));
  ASSERT_EQ(grey.status, Gdiplus::Ok);
  EXPECT_EQ(ArgbAt(grey, 0, 0), 0xFF808080u);
  // The second sample is 0x12FFFFFF. Its high byte is 0x12, while scaling it to 8 bits with
  // rounding would give 0x13, so this value tells the two ways apart.
  EXPECT_EQ(ArgbAt(grey, 1, 0), 0xFF121212u);
  // RGB of 1 bit, 8 x 2, the file ending after the first row's 3 bytes.
  Bytes rgb = OneByOneTiff(2, 3, 1, 8, 2, {0xFF, 0xFF, 0xFF});
  const Loaded cut = load(rgb);
  ASSERT_EQ(cut.status, Gdiplus::Ok);
  // The last pixel of the row that is there, then both ends of the row that is missing. Zero
  // samples of an RGB picture without alpha come out as opaque black, not as transparent.
  EXPECT_EQ(ArgbAt(cut, 7, 0), 0xFFFFFFFFu);
  EXPECT_EQ(ArgbAt(cut, 0, 1), 0xFF000000u);
  EXPECT_EQ(ArgbAt(cut, 7, 1), 0xFF000000u);
}

// Image data that ends early is shown only when it is one run of chunks:
// data split by another chunk is refused, whether the rows end in the first
// run or run on into the second (nothing in Wine's tests records Windows on
// it).
TEST(Conformance, ImageDataSplitByAnotherChunkStaysRefused) {
  const Bytes rows = Zlib(Bytes(4 * 5, 0));  // 4 x 4 grey: a filter byte and 4 samples a row
  // Cuts the compressed stream in the middle. The first part alone is a stream that stops early;
  // the two joined are complete.
  const Bytes first(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2));
  const Bytes second(rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2), rows.end());
  const ScratchDir dir;
  // In the first round the second IDAT completes the stream; in the second it is empty and the
  // stream stays cut. Both have the tEXt chunk between the two, and both must be refused.
  for (const bool shortStream : {false, true}) {
    WriteBytes(dir.path() / "split.png", PngOf({{"IHDR", PngHeaderData(4, 4, 8, kGrey)},
                                                {"IDAT", first},
                                                {"tEXt", {'a', 0, 'b'}},
                                                {"IDAT", shortStream ? Bytes{} : second},
                                                {"IEND", {}}}));
    EXPECT_NE(LoadThroughGdiplus(dir.path() / "split.png").status, Gdiplus::Ok) << shortStream;
  }
  // The same data in one run is shown.
  WriteBytes(dir.path() / "whole.png", PngOf({{"IHDR", PngHeaderData(4, 4, 8, kGrey)}, {"IDAT", first}, {"IEND", {}}}));
  // Only the first half of the stream is in this file, as in the cut case above, but without a
  // chunk in between. That it loads shows that the refusals come from the split and not from the
  // missing data.
  EXPECT_EQ(LoadThroughGdiplus(dir.path() / "whole.png").status, Gdiplus::Ok);
}

}  // namespace
