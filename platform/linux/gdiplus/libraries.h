// The decoder libraries that only some pictures need (libjpeg, giflib,
// libtiff), opened when the first picture of their kind is decoded rather
// than when the program starts: the usual picture, a PNG, needs none of them.
// Each is opened by the file name the build linked against (its SONAME) and
// kept for the rest of the process; where it is missing, a picture of its
// kind is refused, saying which library it needs.
#pragma once

#include <string>

namespace picture {

// The library `file`, opened for good, or null with `why` saying that it is
// missing and the loader's words.
void* OpenLibrary(const char* file, std::string& why);
// The function `name` of an opened library, or null with `why`.
void* FindFunction(void* library, const char* file, const char* name, std::string& why);

// A decoder's table of its library's functions: LIST(F) names each function
// as F(name); the table holds a pointer of the function's own type for each,
// and `missing`, empty once every one was found.
#define PICTURE_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
#define PICTURE_LIBRARY_FIND(name)                                                                      \
  if (library != nullptr && missing.empty()) {                                                          \
    name = reinterpret_cast<decltype(&::name)>(::picture::FindFunction(library, file, #name, missing)); \
  }
#define PICTURE_LIBRARY(Table, LIST)                         \
  struct Table {                                             \
    LIST(PICTURE_LIBRARY_MEMBER)                             \
    std::string missing;                                     \
    explicit Table(const char* file) {                       \
      void* library = ::picture::OpenLibrary(file, missing); \
      LIST(PICTURE_LIBRARY_FIND)                             \
    }                                                        \
  }

}  // namespace picture
