// How the fake's calls write their log lines: the helpers that fake.cpp,
// fake_gl.cpp and fake_gdiplus.cpp share.
#pragma once

#include <string>

#include "platform/platform.h"

namespace fake {

void Log(std::string line);

// A handle by its name in the log ("window", "dc", ...), or its address.
std::string Handle(const void* handle);
std::string Hex(unsigned long long value);
std::string Number(double value);
// A string argument in quotes, a resource number as "#n", or "null".
std::string Text(LPCSTR text);

}  // namespace fake
