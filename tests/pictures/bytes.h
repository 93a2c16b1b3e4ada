// Bytes as the test pictures are written: little- and big-endian fields, and
// files read and written whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

void PutLe16(Bytes& out, std::uint32_t value);
void PutLe32(Bytes& out, std::uint32_t value);
void PutBe32(Bytes& out, std::uint32_t value);
// Overwrites the little-endian 32-bit field at `at`.
void SetLe32(Bytes& out, std::size_t at, std::uint32_t value);

// The whole file; empty when it cannot be read.
Bytes ReadFile(const std::filesystem::path& path);
// Writes the file whole; false when it cannot.
bool WriteFile(const std::filesystem::path& path, const Bytes& bytes);
