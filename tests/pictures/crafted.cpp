#include "crafted.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codecs.h"
#include "encoders.h"

namespace {

// Appends length, type, data and checksum. `type` must have at least four characters, of which
// four are copied; empty data still gives a chunk of 12 bytes.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so its range starts after the
  // length field.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

Bytes PngStart(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBe32(header, width);
  PutBe32(header, height);
  // The two zeros are the compression and filter methods, the one value of each that PNG defines;
  // the last byte selects Adam7 interlacing.
  header.insert(header.end(), {static_cast<std::uint8_t>(bitDepth), static_cast<std::uint8_t>(colourType), 0, 0,
                               static_cast<std::uint8_t>(interlaced ? 1 : 0)});
  PutChunk(out, "IHDR", header);
  return out;
}

// A zlib stream of zero bytes, fed in pieces so that any amount fits.
class ZeroDeflater {
 public:
  // deflateInit reads the allocator fields of the stream, so `stream_` is zeroed by its
  // initialiser, which selects zlib's own allocator.
  explicit ZeroDeflater(int level = 9) {
    if (deflateInit(&stream_, level) != Z_OK) throw std::runtime_error("deflateInit failed");
  }
  ~ZeroDeflater() { deflateEnd(&stream_); }
  // zlib's internal state belongs to this one stream object; a copy would share it and end it
  // twice.
  ZeroDeflater(const ZeroDeflater&) = delete;
  ZeroDeflater& operator=(const ZeroDeflater&) = delete;

  // zlib counts input in a 32-bit uInt, so a 64-bit count goes in steps of at most 65,536: 150,000
  // becomes 65,536, 65,536 and 18,928.
  void Add(std::uint64_t count) {
    static const std::uint8_t zeros[1 << 16] = {};
    while (count > 0) {
      const auto step = static_cast<uInt>(std::min<std::uint64_t>(count, sizeof zeros));
      Run(zeros, step, Z_NO_FLUSH);
      count -= step;
    }
  }
  // Ends the stream and gives its bytes away, so it is the last call on the object; without it the
  // stream has no end marker or checksum.
  Bytes Finish() {
    Run(nullptr, 0, Z_FINISH);
    return std::move(out_);
  }

 private:
  // Feeds one piece and collects the output through a fixed buffer. Without a flush the loop stops
  // once the input is consumed, and what deflate holds back comes out in a later call. With
  // Z_FINISH it goes on to Z_STREAM_END, since the rest may need several buffers.
  void Run(const std::uint8_t* in, uInt count, int flush) {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = count;
    int result = Z_OK;
    do {
      std::uint8_t buffer[1 << 16];
      stream_.next_out = buffer;
      stream_.avail_out = sizeof buffer;
      result = deflate(&stream_, flush);
      // avail_out is what deflate left unused, so the difference is the number of bytes it wrote.
      out_.insert(out_.end(), buffer, buffer + (sizeof buffer - stream_.avail_out));
    } while (stream_.avail_in > 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  z_stream stream_{};
  Bytes out_;
};

// Writes image data in chunks of at most 1 MiB, as encoders do.
void PutImageData(Bytes& out, const Bytes& data) {
  constexpr std::size_t kChunk = 1 << 20;
  // The last chunk takes what remains: 2.5 MiB gives chunks of 1, 1 and 0.5 MiB. Empty data writes
  // no chunk at all.
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    PutChunk(out, "IDAT",
             Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + kChunk))));
  }
}

// Samples per pixel for a PNG colour type: 2 is RGB, 4 grey with alpha, 6 RGBA; grey (0) and
// palette (3) have one and take the default.
int Channels(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

// Computes how many bytes the filtered rows take and deflates that many zeros, so no image is held
// in memory.
Bytes FlatPng(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, bool interlaced) {
  Bytes out = PngStart(width, height, bitDepth, colourType, interlaced);
  // A palette picture needs PLTE before its image data. One colour is enough because each pixel is
  // index 0.
  if (colourType == 3) PutChunk(out, "PLTE", {40, 80, 120});
  const std::uint64_t bits = static_cast<std::uint64_t>(bitDepth) * static_cast<std::uint64_t>(Channels(colourType));
  ZeroDeflater image;
  // Every row is its filter byte 0 and zero samples: all of it is zeros.
  auto rows = [&](std::uint64_t columns, std::uint64_t count) {
    // Rows are padded to whole bytes: 23170 one-bit pixels take 2897 bytes, plus 1 for the filter.
    // A pass without columns has no rows in the stream, so its filter bytes must not be counted
    // either.
    if (columns != 0) image.Add(count * (1 + (columns * bits + 7) / 8));
  };
  if (!interlaced) {
    rows(width, height);
  } else {
    // Adam7's first column and row in each pass, then the distances between its columns and rows,
    // x before y.
    constexpr std::uint64_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    constexpr std::uint64_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    for (int pass = 0; pass < 7; ++pass) {
      const std::uint64_t x0 = kStart[pass][0];
      const std::uint64_t y0 = kStart[pass][1];
      // Division rounded up, with a guard because the unsigned subtraction would wrap. In the
      // second pass (start 4, step 8) a width of 5 gives (5 - 4 + 7) / 8 = 1 column and a width of
      // 3 gives 0.
      const std::uint64_t columns = width > x0 ? (width - x0 + kStep[pass][0] - 1) / kStep[pass][0] : 0;
      const std::uint64_t count = height > y0 ? (height - y0 + kStep[pass][1] - 1) / kStep[pass][1] : 0;
      rows(columns, count);
    }
  }
  PutImageData(out, image.Finish());
  PutChunk(out, "IEND", {});
  return out;
}

// The file stops after an empty IDAT, without IEND: the size stands in the header and no pixel
// data backs it.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes out = PngStart(width, height, 1, 0, false);
  PutChunk(out, "IDAT", {});
  return out;
}

// A 1x1 grey picture of 8 bits needs 2 inflated bytes. The `extra` zeros follow within the same
// valid zlib stream, so a reader meets them after its last row.
Bytes PngWithDataBeyond(std::uint64_t extra) {
  Bytes out = PngStart(1, 1, 8, 0, false);
  ZeroDeflater image(1);  // the fastest level: more compressed bytes for the zeros
  image.Add(2 + extra);   // the row's filter byte and sample, then more
  PutImageData(out, image.Finish());
  PutChunk(out, "IEND", {});
  return out;
}

Bytes PngWithTextBombs(int chunks, std::uint32_t inflated) {
  Bytes out = PngStart(1, 1, 8, 0, false);
  // The keyword, the zero that ends it, and compression method 0; the zlib stream follows
  // directly.
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  ZeroDeflater bomb;
  bomb.Add(inflated);
  // Compressed once and repeated in each chunk, so the file grows by the small compressed size
  // while a reader that inflates all the text faces `chunks` times `inflated` bytes.
  const Bytes compressed = bomb.Finish();
  text.insert(text.end(), compressed.begin(), compressed.end());
  for (int i = 0; i < chunks; ++i) PutChunk(out, "zTXt", text);
  ZeroDeflater image;
  // The picture itself is complete: one filter byte and one grey sample.
  image.Add(2);
  PutImageData(out, image.Finish());
  PutChunk(out, "IEND", {});
  return out;
}

namespace {

// With `progressive`, a `lowBits` of 0 or more gives a script that sends each coefficient in scans
// of its own, bit by bit; a negative value takes libjpeg's standard progression. Without
// `progressive`, `lowBits` has no effect.
Bytes CompressFlatJpeg(std::uint32_t width, std::uint32_t height, bool grey, bool progressive, bool arithmetic,
                       int lowBits) {
  // libjpeg keeps a pointer to the script, not a copy, so the vector lives outside `configure` and
  // lasts until compression ends.
  std::vector<jpeg_scan_info> script;
  auto configure = [&](jpeg_compress_struct& info) {
    jpeg_set_quality(&info, 75, TRUE);
    info.arith_code = arithmetic ? TRUE : FALSE;
    if (progressive && lowBits >= 0) {
      const int components = grey ? 1 : 3;
      // The DC coefficients of all components share a scan. The first sends the value without its
      // low `lowBits` bits, and each later one adds a bit: for 2 the pairs (Ah, Al) are (0, 2),
      // (2, 1), (1, 0).
      jpeg_scan_info dc{};
      dc.comps_in_scan = components;
      for (int c = 0; c < components; ++c) dc.component_index[c] = c;
      dc.Ss = dc.Se = 0;
      for (int al = lowBits; al >= 0; --al) {
        dc.Ah = al == lowBits ? 0 : al + 1;
        dc.Al = al;
        script.push_back(dc);
      }
      // Progressive AC scans may hold one component only, so each component gets its own. With
      // `lowBits` 10, grey makes 11 DC and 63 * 11 AC scans, 704 together; colour makes 11 + 3 *
      // 693 = 2090.
      for (int c = 0; c < components; ++c) {
        for (int k = 1; k < 64; ++k) {
          for (int al = lowBits; al >= 0; --al) {
            jpeg_scan_info ac{};
            ac.comps_in_scan = 1;
            ac.component_index[0] = c;
            ac.Ss = ac.Se = k;
            ac.Ah = al == lowBits ? 0 : al + 1;
            ac.Al = al;
            script.push_back(ac);
          }
        }
      }
      // Taken after the last push_back, because growing the vector moves its elements.
      info.scan_info = script.data();
      info.num_scans = static_cast<int>(script.size());
    } else if (progressive) {
      jpeg_simple_progression(&info);
    }
  };
  // Every row the same: written into the buffer once.
  const std::size_t samples = std::size_t{width} * (grey ? 1 : 3);
  auto row = [&](std::uint32_t y, JSAMPLE* out) {
    if (y != 0) return;
    // Grey is 128 throughout; in colour the first of each three samples is 200 and the others 60,
    // a flat red.
    for (std::size_t x = 0; x < samples; ++x) out[x] = static_cast<JSAMPLE>(grey ? 128 : x % 3 == 0 ? 200 : 60);
  };
  return CompressJpeg(width, height, grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_RGB, configure, row);
}

}  // namespace

Bytes FlatProgressiveJpeg(const ProgressiveJpeg& options) {
  return CompressFlatJpeg(options.width, options.height, options.grey, true, options.arithmetic, options.lowBits);
}

// Works on its own copy of the JPEG and changes the frame header's size alone; the coded data
// still describes the original size.
Bytes ClaimingJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // Starts after the two-byte start marker. The bound keeps all the size fields, up to i + 8,
  // inside the vector.
  for (std::size_t i = 2; i + 8 < jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    const std::uint8_t marker = jpeg[i + 1];
    // Frame headers are C0 to CF except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Marker, length and precision take the first five bytes; then comes the height, before the
      // width, both high byte first.
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
    // A segment's length counts its own two bytes but not the marker's: a segment at 2 with length
    // 16 leads to 20.
    i += 2 + static_cast<std::size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
  }
  throw std::runtime_error("no frame header");
}

Bytes PaddedJpeg(Bytes jpeg, std::uint64_t bytes) {
  Bytes padding;
  while (padding.size() < bytes) {
    // A segment's length counts its own two bytes, not the marker's.
    const std::uint64_t left = bytes - padding.size();
    const std::uint64_t length = std::clamp<std::uint64_t>(left - std::min<std::uint64_t>(left, 2), 2, 65535);
    const Bytes segment = {0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    padding.insert(padding.end(), segment.begin(), segment.end());
    padding.insert(padding.end(), length - 2, 0);
  }
  jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
  return jpeg;
}

Bytes FlatBaselineJpeg(std::uint32_t width, std::uint32_t height, bool grey, bool arithmetic) {
  return CompressFlatJpeg(width, height, grey, false, arithmetic, -1);
}

namespace {

// A directory field with a single value. TiffOf writes a count of 1 and puts the value in the
// entry itself.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;  // 3 short, 4 long
  std::uint32_t value;
};

// A little-endian TIFF: header, one directory of `entries` (sorted by tag),
// then `data`, whose offset the entries' values may use as `kDataOffset`.
Bytes TiffOf(std::vector<Entry> entries, const Bytes& data, std::uint32_t& dataOffset) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  // Header 8, entry count 2, 12 per entry and 4 for the next directory's offset: nine entries put
  // the data at 122.
  dataOffset = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
  Bytes out = {'I', 'I', 42, 0};
  PutLe32(out, 8);
  PutLe16(out, static_cast<std::uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    PutLe16(out, entry.tag);
    PutLe16(out, entry.type);
    PutLe32(out, 1);
    // A short fills the first two bytes of the four-byte value field, and the rest is padding.
    if (entry.type == 3) {
      PutLe16(out, entry.value);
      PutLe16(out, 0);
    } else {
      // This value is a marker for the data offset, so a long field cannot carry it as a number.
      PutLe32(out, entry.value == 0xFFFFFFFF ? dataOffset : entry.value);
    }
  }
  // Offset 0 ends the chain of directories.
  PutLe32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Must equal the marker that TiffOf compares with.
constexpr std::uint32_t kAtData = 0xFFFFFFFF;

}  // namespace

Bytes TiffAround(std::uint32_t width, std::uint32_t height, std::uint16_t compression, const Bytes& strip,
                 std::uint16_t samples, std::uint16_t photometric) {
  std::uint32_t dataOffset = 0;
  // One strip holds the whole picture: rows per strip (278) is the height, and the byte count
  // (279) is the strip's true size, whatever the dimensions claim.
  return TiffOf({{256, 4, width},
                 {257, 4, height},
                 {258, 3, 8},
                 {259, 3, compression},
                 {262, 3, photometric},
                 {273, 4, kAtData},
                 {277, 3, samples},
                 {278, 4, height},
                 {279, 4, static_cast<std::uint32_t>(strip.size())}},
                strip, dataOffset);
}

Bytes TiledTiff(std::uint32_t width, std::uint32_t height, std::uint32_t tileWidth, std::uint32_t tileHeight) {
  std::uint32_t dataOffset = 0;
  // Multiplied in 64 bits: a tile of 65536x65536 would come out as 0 in 32.
  const std::uint64_t tileBytes = std::uint64_t{tileWidth} * tileHeight;
  const bool oneTile = width <= tileWidth && height <= tileHeight;
  // One tile is stored in full when it is small; a claimed giant holds 16 bytes.
  const Bytes data(oneTile && tileBytes <= (1u << 20) ? static_cast<std::size_t>(tileBytes) : 16, 0);
  // The directory has room for one tile offset and one byte count, so larger pictures are refused.
  if (!oneTile) throw std::runtime_error("one tile only");
  // The byte count (325) claims the full tile even where 16 bytes are stored: 65536x32767 claims
  // 2,147,418,112. It is capped at 0xFFFFFFFE because the next value up would be replaced by the
  // data offset.
  return TiffOf({{256, 4, width},
                 {257, 4, height},
                 {258, 3, 8},
                 {259, 3, 1},
                 {262, 3, 1},
                 {277, 3, 1},
                 {322, 4, tileWidth},
                 {323, 4, tileHeight},
                 {324, 4, kAtData},
                 {325, 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(tileBytes, 0xFFFFFFFE))}},
                data, dataOffset);
}

Bytes FlatTiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression, std::uint16_t samples,
               std::uint16_t bits, std::uint32_t rowsPerStrip) {
  return WriteTiff("w", [&](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Zero samples are white below three samples per pixel and black in RGB.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
    // libtiff derives its default from the fields set so far, so size, depth and compression come
    // first.
    const std::uint32_t rows = rowsPerStrip != 0 ? rowsPerStrip : TIFFDefaultStripSize(tiff, 0);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    // Whole strips, as every codec can write them.
    const std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize64(tiff)), 0);
    for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tiff); ++i) {
      // The last strip may be shorter: 100 rows in strips of 64 leave 36 for strip 1, and its byte
      // count shrinks to match.
      const std::uint64_t left = std::uint64_t{height} - std::uint64_t{i} * rows;
      const std::uint64_t bytes = std::min<std::uint64_t>(rows, left) * TIFFScanlineSize64(tiff);
      if (TIFFWriteEncodedStrip(tiff, i, const_cast<std::uint8_t*>(strip.data()), static_cast<tmsize_t>(bytes)) < 0) {
        throw std::runtime_error("TIFFWriteEncodedStrip failed");
      }
    }
  });
}

namespace {

// GIF's LZW codes, packed low bit first into sub-blocks of 255 bytes.
class CodeWriter {
 public:
  // New codes go in above the bits still waiting, and full bytes leave from the bottom. Codes 4, 6
  // and 7 at 3 bits each make 0x1F4: byte 0xF4 goes out and one bit waits. `code` must fit in
  // `bits`, as nothing masks it.
  void Put(std::uint32_t code, int bits) {
    pending_ |= std::uint64_t{code} << pendingBits_;
    pendingBits_ += bits;
    while (pendingBits_ >= 8) {
      Byte(static_cast<std::uint8_t>(pending_));
      pending_ >>= 8;
      pendingBits_ -= 8;
    }
  }
  void Finish(Bytes& out) {
    // The last bits go out as a byte padded with zeros above them.
    if (pendingBits_ > 0) Byte(static_cast<std::uint8_t>(pending_));
    // A sub-block's length is one byte, hence 255 at most: 600 bytes become 255, 255 and 90. The
    // zero length after them ends the data.
    for (std::size_t at = 0; at < data_.size(); at += 255) {
      const std::size_t length = std::min<std::size_t>(255, data_.size() - at);
      out.push_back(static_cast<std::uint8_t>(length));
      out.insert(out.end(), data_.begin() + static_cast<std::ptrdiff_t>(at),
                 data_.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    out.push_back(0);
  }

 private:
  void Byte(std::uint8_t byte) { data_.push_back(byte); }
  std::uint64_t pending_ = 0;
  int pendingBits_ = 0;
  Bytes data_;
};

}  // namespace

// The LZW codes of `pixels` zeros, as an encoder that never clears its table
// writes them: each code stands for one zero more than the one before, until
// the table is full at 4096 codes; from then on the longest one repeats.
Bytes FlatGif(std::uint32_t width, std::uint32_t height) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe16(out, width);
  PutLe16(out, height);
  out.insert(out.end(), {0x81, 0, 0, 200, 60, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // four global colours
  out.push_back(',');
  // Left and top, two 16-bit zeros written as one field.
  PutLe32(out, 0);
  PutLe16(out, width);
  PutLe16(out, height);
  out.push_back(0);
  constexpr int kMinimumBits = 2;
  constexpr std::uint32_t kClear = 1 << kMinimumBits;
  out.push_back(kMinimumBits);
  CodeWriter codes;
  // Codes start one bit wider than the pixels to make room for the clear and end codes, 4 and 5
  // here.
  int bits = kMinimumBits + 1;
  codes.Put(kClear, bits);
  std::uint64_t left = std::uint64_t{width} * height;
  std::uint32_t next = kClear + 2;  // the first code the table gives
  std::uint64_t length = 1;         // zeros the next code stands for
  // Code 0 is one zero; code kClear + 1 + k is k + 1 zeros, for k >= 1.
  auto codeOf = [&](std::uint64_t zeros) { return zeros == 1 ? 0u : static_cast<std::uint32_t>(kClear + zeros); };
  // Ten pixels go out as runs of 1, 2, 3 and 4 zeros, codes 0, 6, 7 and 8. Adding code 8 after the
  // third run widens the codes to 4 bits, in time for the fourth. No pixels leave just the clear
  // and end codes.
  while (left > 0) {
    const std::uint64_t run = std::min(length, left);
    codes.Put(codeOf(run), bits);
    left -= run;
    // The last code added is 4095, which stands for 4091 zeros; `length` stays there and the width
    // stays at 12 bits.
    if (next < 4096) {
      // Both ends add this run and one zero more as the next code; the code
      // grows a bit once the code just added needs it.
      const std::uint32_t added = next++;
      if (added == (1u << bits) && bits < 12) ++bits;
      // A run is shorter than `length` only when the pixels run out, which also ends the loop.
      if (run == length) ++length;
    }
  }
  codes.Put(kClear + 1, bits);  // end of information
  codes.Finish(out);
  out.push_back(';');
  return out;
}

Bytes BmpHolding(std::uint32_t width, std::uint32_t height, std::uint32_t rowsHeld) {
  // BMP rows are padded to a multiple of 4 bytes: 23170 pixels take 69,510, padded to 69,512.
  const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  Bytes out = {'B', 'M'};
  // The size field counts all `height` rows after 54 bytes of headers, though only `rowsHeld` rows
  // are appended below.
  PutLe32(out, 54 + rowBytes * height);
  PutLe32(out, 0);
  PutLe32(out, 54);
  PutLe32(out, 40);
  PutLe32(out, width);
  PutLe32(out, height);
  PutLe16(out, 1);
  PutLe16(out, 24);
  // No compression, and zeros for the image size, resolution and colour counts.
  for (int i = 0; i < 6; ++i) PutLe32(out, 0);
  out.resize(out.size() + std::size_t{rowBytes} * rowsHeld, 0x55);
  return out;
}

Bytes EmptyRle8Bmp(std::uint32_t width, std::uint32_t height) {
  Bytes out = {'B', 'M'};
  PutLe32(out, 57);
  PutLe32(out, 0);
  PutLe32(out, 55);  // the pixel data starts one byte after the header: no room for a palette
  PutLe32(out, 40);
  PutLe32(out, width);
  PutLe32(out, height);
  PutLe16(out, 1);
  PutLe16(out, 8);
  PutLe32(out, 1);  // RLE8
  // The coded data is two bytes long, just the end-of-bitmap code, so no pixel is given whatever
  // the width.
  PutLe32(out, 2);
  PutLe32(out, 2835);
  PutLe32(out, 2835);
  PutLe32(out, 0);
  PutLe32(out, 0);
  out.insert(out.end(), {0, 0, 1});  // a spare byte, then the end of the bitmap
  return out;
}

Bytes PngHeader(std::uint32_t width, std::uint32_t height) {
  Bytes out = PngStart(width, height, 8, 6, false);  // 8-bit RGBA
  // The image data is fixed and does not grow with the width and height claimed.
  PutChunk(out, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
  PutChunk(out, "IEND", {});
  return out;
}

// Headers with no pixels after them. Inside an icon the 14-byte file header is left out.
Bytes BmpHeader(std::uint32_t width, std::uint32_t height, bool inIcon) {
  Bytes out;
  if (!inIcon) {
    out = {'B', 'M'};
    PutLe32(out, 54);
    PutLe32(out, 0);
    PutLe32(out, 54);
  }
  PutLe32(out, 40);
  PutLe32(out, width);
  // An icon's bitmap counts its mask rows too, so the height is doubled.
  PutLe32(out, inIcon ? height * 2 : height);
  PutLe16(out, 1);
  PutLe16(out, 32);
  for (int i = 0; i < 6; ++i) PutLe32(out, 0);
  return out;
}

Bytes IcoAround(const Bytes& image) {
  Bytes out = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  PutLe32(out, static_cast<std::uint32_t>(image.size()));
  // The image follows the 6-byte icon header and one 16-byte directory entry.
  PutLe32(out, 22);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

Bytes GifHeader(std::uint32_t width, std::uint32_t height) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  PutLe16(out, width);
  PutLe16(out, height);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two global colours
  out.push_back(',');
  PutLe32(out, 0);
  PutLe16(out, width);
  PutLe16(out, height);
  // These bytes are the same for each size, so the dimensions alone vary.
  out.insert(out.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
  return out;
}

Bytes TiffHeader(std::uint32_t width, std::uint32_t height) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Nothing sorts these entries, so they must stay in ascending tag order. Adding one also changes
  // the count below and the 9 in the strip offset.
  const std::uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                      {259, 3, 1},     {262, 3, 1},      {273, 4, 8 + 2 + 9 * 12 + 4},
                                      {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
  PutLe16(out, 9);
  for (const auto& entry : entries) {
    PutLe16(out, entry[0]);
    PutLe16(out, entry[1]);
    PutLe32(out, 1);
    if (entry[1] == 3) {
      PutLe16(out, entry[2]);
      PutLe16(out, 0);
    } else {
      PutLe32(out, entry[2]);
    }
  }
  PutLe32(out, 0);
  // The strip holds 16 bytes, however many its byte count claims.
  out.insert(out.end(), 16, 0);
  return out;
}

Bytes JpegClaiming(std::uint16_t width, std::uint16_t height) {
  // Encodes a real 16x16 picture and then rewrites its size, so tables and scan data are well
  // formed but cover 16x16 pixels.
  return ClaimingJpegSize(EncodeJpeg(Gradient(16, 16, false), {}), width, height);
}

// Each call builds the whole set again and holds it in memory at once, so it costs real encoding
// time.
std::vector<Crafted> MeasuredSet() {
  std::vector<Crafted> set;
  set.push_back({"png_claims_1x536870911", PngClaiming(1, 536870911)});
  set.push_back({"png_grey1_23170x23170", FlatPng(23170, 23170, 1, 0, false)});
  set.push_back({"png_grey1_23170x23170_adam7", FlatPng(23170, 23170, 1, 0, true)});
  set.push_back({"png_grey1_536870911x1", FlatPng(536870911, 1, 1, 0, false)});
  // Two bytes per row, one of them the filter: 100,000,000 bytes inflated.
  set.push_back({"png_grey1_1x50000000", FlatPng(1, 50000000, 1, 0, false)});
  set.push_back({"png_rgba_16384x16384", FlatPng(16384, 16384, 8, 6, false)});
  set.push_back({"png_rgba_11000x11000", FlatPng(11000, 11000, 8, 6, false)});
  set.push_back({"png_rgba16_8192x8192", FlatPng(8192, 8192, 16, 6, false)});
  set.push_back({"png_palette1_adam7_16000x16000", FlatPng(16000, 16000, 1, 3, true)});
  set.push_back({"png_data_beyond_1GiB", PngWithDataBeyond(std::uint64_t{1} << 30)});
  // 200 chunks of 8,000,000 bytes come to 1.6 GB of text if a reader inflates them all.
  set.push_back({"png_ztxt_200x8MB", PngWithTextBombs(200, 8000000)});
  set.push_back({"jpeg_grey_every_bit_1448x1448", FlatProgressiveJpeg({.width = 1448, .height = 1448, .lowBits = 10})});
  set.push_back({"jpeg_grey_every_bit_4096x4096", FlatProgressiveJpeg({.width = 4096, .height = 4096, .lowBits = 10})});
  set.push_back({"jpeg_arith_every_bit_1448x1448",
                 FlatProgressiveJpeg({.width = 1448, .height = 1448, .arithmetic = true, .lowBits = 10})});
  set.push_back({"jpeg_arith_every_bit_4096x4096",
                 FlatProgressiveJpeg({.width = 4096, .height = 4096, .arithmetic = true, .lowBits = 10})});
  set.push_back({"jpeg_colour_every_bit_1024x1024",
                 FlatProgressiveJpeg({.width = 1024, .height = 1024, .grey = false, .lowBits = 10})});
  set.push_back({"jpeg_grey_progressive_16384x16384", FlatProgressiveJpeg({.width = 16384, .height = 16384})});
  set.push_back({"jpeg_grey_progressive_8192x8192", FlatProgressiveJpeg({.width = 8192, .height = 8192})});
  set.push_back(
      {"jpeg_colour_progressive_8192x8192", FlatProgressiveJpeg({.width = 8192, .height = 8192, .grey = false})});
  set.push_back({"jpeg_arith_progressive_16384x16384",
                 FlatProgressiveJpeg({.width = 16384, .height = 16384, .arithmetic = true})});
  set.push_back({"jpeg_grey_baseline_16384x16384", FlatBaselineJpeg(16384, 16384, true)});
  set.push_back({"jpeg_colour_baseline_8192x8192", FlatBaselineJpeg(8192, 8192, false)});
  // A one-pixel picture whose single tile claims about 2 GiB.
  set.push_back({"tiff_1x1_tile_65536x32767", TiledTiff(1, 1, 65536, 32767)});
  set.push_back({"tiff_grey_lzw_8192x8192", FlatTiff(8192, 8192, COMPRESSION_LZW, 1, 8)});
  set.push_back({"tiff_grey_deflate_16384x16384", FlatTiff(16384, 16384, COMPRESSION_ADOBE_DEFLATE, 1, 8)});
  set.push_back({"tiff_rgb_deflate_8192x8192", FlatTiff(8192, 8192, COMPRESSION_ADOBE_DEFLATE, 3, 8)});
  set.push_back({"tiff_bilevel_g4_16384x16384", FlatTiff(16384, 16384, COMPRESSION_CCITTFAX4, 1, 1)});
  set.push_back({"tiff_bilevel_g3_8192x8192", FlatTiff(8192, 8192, COMPRESSION_CCITTFAX3, 1, 1)});
  set.push_back({"tiff_rgb16_lzw_4096x4096", FlatTiff(4096, 4096, COMPRESSION_LZW, 3, 16)});
  set.push_back({"gif_8192x8192", FlatGif(8192, 8192)});
  set.push_back({"gif_16384x16384", FlatGif(16384, 16384)});
  set.push_back({"bmp_rle8_134217744x1", EmptyRle8Bmp(134217744, 1)});
  set.push_back({"bmp_claims_23170x23170_holds_1", BmpHolding(23170, 23170, 1)});
  return set;
}
