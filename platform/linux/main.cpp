// The process entry of the Linux build: enters the program's WinMain as a
// normal start from a desktop would, with the show-state SW_SHOWNORMAL, the
// command line after the program's name, and a module handle of its own;
// releases what the layer still holds once WinMain returns, and exits with
// WinMain's result.
//
// Left out: the previous-instance handle (always null, as on every Windows
// since 1995) and STARTUPINFO's show-state (there is none on Linux).
#include <string>

#include "platform/linux/layer.h"

namespace {
// Its address is the module handle: unique and never null.
const char moduleTag = 0;
}  // namespace

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(const_cast<char*>(&moduleTag));
  const int result = WinMain(instance, nullptr, commandLine.data(), SW_SHOWNORMAL);
  layer::ShutDown();
  return result;
}
