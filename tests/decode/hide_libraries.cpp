// Preloaded into a test program: libraries that seem not to be installed.
// dlopen of a file whose name is in HIDDEN_LIBRARIES (names apart by ':', as
// "libjpeg.so.62:libtiff.so.6") fails as for a missing file, and dlerror then
// says so in the loader's words; every other dlopen is the real one.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

thread_local std::string refused;
thread_local bool pending = false;

bool Hidden(const char* file) {
  const char* list = std::getenv("HIDDEN_LIBRARIES");
  if (file == nullptr || list == nullptr) return false;
  const char* slash = std::strrchr(file, '/');
  const std::string name = slash != nullptr ? slash + 1 : file;
  const std::string names = std::string(":") + list + ":";
  return names.find(":" + name + ":") != std::string::npos;
}

}  // namespace

extern "C" {

void* dlopen(const char* file, int mode) {
  static auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
  if (Hidden(file)) {
    refused = std::string(file) + ": cannot open shared object file: No such file or directory";
    pending = true;
    return nullptr;
  }
  return real(file, mode);
}

char* dlerror() {
  static auto real = reinterpret_cast<char* (*)()>(dlsym(RTLD_NEXT, "dlerror"));
  if (pending) {
    pending = false;
    return refused.data();
  }
  return real();
}

}  // extern "C"
