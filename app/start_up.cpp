// The start-up sequence and its one failure report.
#include <exception>
#include <sstream>
#include <stdexcept>

#include "app/main_window.h"
#include "graphics/graphics.h"

bool StartUp() {
  try {
    // Comes first because the texture calls in LoadTexture need a current OpenGL context.
    InitOpenGL();
    // LoadTexture reports failure by returning false, so this turns it into an exception that
    // reaches the same message box.
    if (!LoadTexture()) throw std::runtime_error("Failed to load texture.");
    return true;
  } catch (const std::exception& error) {
    std::ostringstream text;
    text << "Application initialization failed!\n\n" << error.what();
    MessageBoxA(nullptr, text.str().c_str(), "Error", MB_OK | MB_ICONERROR);
    return false;
  }
}
