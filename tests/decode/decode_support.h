// What the decode tests share: loading a file through the GDI+ flat functions
// exactly as the program's loader reaches them, and reading files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
