// libFuzzer target for the decoding entry of the Linux GDI+ layer: any bytes
// are refused cleanly or give a whole picture.
#include <cstdint>
#include <cstdlib>

#include "picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  picture::Picture out;
  const picture::Result result = picture::Decode({data, size}, out);
  // A refusal leaves nothing behind; a success leaves storage of the size
  // the layer accepts.
  if ((result == picture::Result::kOk) == out.empty()) std::abort();
  if (result == picture::Result::kOk) {
    if (!picture::FitsStorage(out.width(), out.height())) std::abort();
    // The corners of the storage must be there (the sanitizers check).
    volatile std::uint8_t corner = out.pixels()[0];
    corner = out.pixels()[out.stride() * out.height() - 1];
    (void)corner;
  }
  return 0;
}
