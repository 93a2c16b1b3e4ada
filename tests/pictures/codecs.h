// The formats' own libraries writing into memory: what every writer of JPEG,
// TIFF, GIF and PNG test pictures goes through.
#pragma once

// clang-format off
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <functional>

#include "bytes.h"

// A JPEG of width x height pixels of `components` samples in `space`:
// `configure` runs after jpeg_set_defaults, before compressing starts;
// `row(y, samples)` fills scanline y (the buffer keeps what it held).
Bytes CompressJpeg(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
                   const std::function<void(jpeg_compress_struct&)>& configure,
                   const std::function<void(std::uint32_t y, JSAMPLE* samples)>& row);

// A TIFF written by libtiff, opened with `mode` ("w", "wb" big-endian, "w8"
// BigTIFF), whose fields and pixels `write` gives; closed once it returns.
Bytes WriteTiff(const char* mode, const std::function<void(TIFF*)>& write);

// giflib's output function (EGifOpen) and libpng's (png_set_write_fn), each
// appending to the Bytes given as their user data.
int AppendGif(GifFileType* gif, const GifByteType* data, int count);
void AppendPng(png_structp png, png_bytep data, std::size_t size);
