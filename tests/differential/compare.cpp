// Holds two gdiplus_probe outputs of one list against each other, file by
// file, for the differential runner (differential.py):
//
//   probe_compare A.out[,A2.out...] B.out[,B2.out...]
//
// (each side may be several outputs, of runs that went on where another
// ended);
// prints a line a file: "INDEX STATUS_A STATUS_B FLIP_A FLIP_B WIDTH_A
// HEIGHT_A WIDTH_B HEIGHT_B PIXELS DIFFERING LARGEST UPSIDE_DOWN" where
// PIXELS is the picture's pixel count, DIFFERING how many pixels differ in
// any byte, LARGEST the largest difference of one byte, and UPSIDE_DOWN how
// many differ when B's rows are taken bottom to top (all 0 unless both
// decoded to the same size). A
// file missing from either output (its run ended early) is left out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::FILE* file = nullptr;
  int status = 0;
  int flip = 0;
  unsigned width = 0;
  unsigned height = 0;
  long offset = 0;  // of the pixels in the file
  std::size_t bytes = 0;
};

void Index(std::FILE* file, std::map<std::size_t, Entry>& entries) {
  for (;;) {
    std::size_t index = 0;
    Entry entry;
    entry.file = file;
    if (std::fscanf(file, "%zu %d %d %u %u %zu", &index, &entry.status, &entry.flip, &entry.width, &entry.height,
                    &entry.bytes) != 6) {
      break;
    }
    if (std::fgetc(file) != '\n') break;
    entry.offset = std::ftell(file);
    if (std::fseek(file, static_cast<long>(entry.bytes), SEEK_CUR) != 0) break;
    entries[index] = entry;
  }
}

// Every output named in a comma-separated list, or false.
bool IndexAll(const std::string& names, std::map<std::size_t, Entry>& entries) {
  std::size_t start = 0;
  while (start <= names.size()) {
    const std::size_t end = std::min(names.find(',', start), names.size());
    std::FILE* file = std::fopen(names.substr(start, end - start).c_str(), "rb");
    if (file == nullptr) return false;
    Index(file, entries);  // left open: its pixels are read later
    start = end + 1;
  }
  return true;
}

std::vector<std::uint8_t> Pixels(const Entry& entry) {
  std::vector<std::uint8_t> pixels(entry.bytes);
  std::fseek(entry.file, entry.offset, SEEK_SET);
  if (std::fread(pixels.data(), 1, pixels.size(), entry.file) != pixels.size()) pixels.clear();
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: probe_compare A.out B.out\n");
    return 2;
  }
  std::map<std::size_t, Entry> first;
  std::map<std::size_t, Entry> second;
  if (!IndexAll(argv[1], first) || !IndexAll(argv[2], second)) {
    std::fprintf(stderr, "probe_compare: cannot open %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  for (const auto& [index, ea] : first) {
    const auto found = second.find(index);
    if (found == second.end()) continue;
    const Entry& eb = found->second;
    std::size_t pixels = std::size_t{ea.width} * ea.height;
    std::size_t differing = 0;
    std::size_t upsideDown = 0;
    int largest = 0;
    if (ea.status == 0 && eb.status == 0 && ea.width == eb.width && ea.height == eb.height && ea.bytes == eb.bytes) {
      const std::vector<std::uint8_t> pa = Pixels(ea);
      const std::vector<std::uint8_t> pb = Pixels(eb);
      for (std::size_t i = 0; i + 4 <= pa.size() && pa.size() == pb.size(); i += 4) {
        int most = 0;
        for (int k = 0; k < 4; ++k) most = std::max(most, std::abs(int{pa[i + k]} - int{pb[i + k]}));
        if (most != 0) ++differing;
        largest = std::max(largest, most);
      }
      const std::size_t row = std::size_t{ea.width} * 4;
      for (std::size_t y = 0; y < ea.height && pa.size() == pb.size() && !pa.empty(); ++y) {
        const std::uint8_t* ra = pa.data() + y * row;
        const std::uint8_t* rb = pb.data() + (ea.height - 1 - y) * row;
        for (std::size_t x = 0; x < row; x += 4) {
          if (!std::equal(ra + x, ra + x + 4, rb + x)) ++upsideDown;
        }
      }
    }
    std::printf("%zu %d %d %d %d %u %u %u %u %zu %zu %d %zu\n", index, ea.status, eb.status, ea.flip, eb.flip, ea.width,
                ea.height, eb.width, eb.height, pixels, differing, largest, upsideDown);
  }
  return 0;
}
