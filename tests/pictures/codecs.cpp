/*
 * Runs libjpeg and libtiff against memory and hands back the finished bytes. CompressJpeg drives a
 * whole compression and calls back for settings and for each row; WriteTiff gives libtiff a set of
 * file callbacks that share one TiffMemory, and its caller sets fields and pixels in between. The
 * GIF and PNG callbacks find their output vector through the library's user pointer, which must
 * stay valid while the encoder writes.
 */
#include "codecs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

Bytes CompressJpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                   const std::function<void(jpeg_compress_struct&)>& configure,
                   const std::function<void(std::uint32_t y, JSAMPLE* samples)>& row) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // A null buffer makes libjpeg allocate and grow its own; `buffer` and `size` are final after
  // jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = space;
  // The defaults depend on in_color_space, so that must be set before this call.
  jpeg_set_defaults(&info);
  configure(info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> samples(std::size_t{width} * static_cast<std::size_t>(components), 0);
  while (info.next_scanline < info.image_height) {
    row(info.next_scanline, samples.data());
    JSAMPROW rows[] = {samples.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(buffer, buffer + size);
  // Destroying the compressor leaves the output buffer to the caller, who frees it after copying.
  std::free(buffer);
  return bytes;
}

namespace {

// A file in memory for libtiff: read, written and sought anywhere, growing
// as it is written past its end.
struct TiffMemory {
  Bytes bytes;
  std::size_t at = 0;
};

tmsize_t TiffRead(thandle_t handle, void* data, tmsize_t count) {
  auto* file = static_cast<TiffMemory*>(handle);
  // A position past the end reads nothing instead of wrapping below zero: with 10 bytes, position
  // 7 and count 8 give 3, position 12 gives 0.
  const std::size_t n =
      std::min(static_cast<std::size_t>(count), file->bytes.size() - std::min(file->at, file->bytes.size()));
  if (n > 0) std::memcpy(data, file->bytes.data() + file->at, n);
  file->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t handle, void* data, tmsize_t count) {
  auto* file = static_cast<TiffMemory*>(handle);
  const auto n = static_cast<std::size_t>(count);
  // A write after a seek past the end fills the gap with zeros.
  if (file->at + n > file->bytes.size()) file->bytes.resize(file->at + n, 0);
  if (n > 0) std::memcpy(file->bytes.data() + file->at, data, n);
  file->at += n;
  return count;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<TiffMemory*>(handle);
  // A negative offset arrives as a huge unsigned number, and the addition wraps back: the end at
  // 10 plus -4 gives 6.
  const std::uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
  file->at = static_cast<std::size_t>(base + offset);
  return file->at;
}

int TiffClose(thandle_t) { return 0; }

toff_t TiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->bytes.size(); }

// Zero tells libtiff that mapping is unavailable, so it uses the read callback.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }

void TiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace

Bytes WriteTiff(const char* mode, const std::function<void(TIFF*)>& write) {
  TiffMemory file;
  TIFF* tiff =
      TIFFClientOpen("memory", mode, &file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
  if (tiff == nullptr) throw std::runtime_error("TIFFClientOpen failed");
  write(tiff);
  // Closing writes what libtiff still holds, the directory included, so the bytes are taken
  // afterwards.
  TIFFClose(tiff);
  return std::move(file.bytes);
}

int AppendGif(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

void AppendPng(png_structp png, png_bytep data, std::size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
