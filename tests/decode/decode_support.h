// What the decode tests share: loading a file through the GDI+ flat functions
// exactly as the program's loader reaches them, one decoder's result on a
// file in memory, and reading files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture.h"
#include "platform.h"

struct Loaded {
  Gdiplus::Status status = Gdiplus::GenericError;
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint8_t> bgra;  // rows top to bottom, 4 bytes a pixel
};

// Creates a bitmap from the file, checks the calls a bitmap without an image
// must fail, and copies out the locked pixels of one with an image.
Loaded LoadThroughGdiplus(const std::filesystem::path& path);

// What one of the layer's decoders makes of a file in memory, within the
// whole decode budget: its result and, when it decodes it, the picture.
struct Decoded {
  picture::Result result = picture::Result::kCorrupt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // empty unless decoded
};
using Decoder = picture::Result (*)(picture::Source&, picture::Budget&, picture::Picture&);
Decoded DecodeWith(const std::vector<std::uint8_t>& file, Decoder decode);
// Two decoders' outcomes the same: result, size and every byte (the first
// that differs named), `what` in each failure.
void ExpectSameDecode(const Decoded& mine, const Decoded& theirs, const std::string& what);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh directory for one test's files, removed with its contents.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
