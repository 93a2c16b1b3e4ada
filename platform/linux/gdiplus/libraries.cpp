// The decoder libraries opened on first use (libraries.h).
#include "libraries.h"

#include <dlfcn.h>

namespace picture {

void* OpenLibrary(const char* file, std::string& why) {
  // RTLD_NOW binds every function the library needs here, so one that cannot be resolved fails at
  // this check and not during a later decode.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror forgets its message once read, so a single call is kept.
    const char* said = dlerror();
    why = std::string("needs ") + file + ", which is not installed";
    if (said != nullptr) why += std::string(" (") + said + ")";
  }
  return library;
}

void* FindFunction(void* library, const char* file, const char* name, std::string& why) {
  void* function = dlsym(library, name);
  if (function == nullptr) why = std::string("needs ") + file + " with " + name + ", which it does not have";
  return function;
}

}  // namespace picture
