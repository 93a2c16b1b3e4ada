// The one process-wide record of the program: handles, sizes, flags and the
// window placement saved while full screen. It starts all zero and lives for
// the whole process; each handle is released by the code that created it.
#pragma once

#include "platform/platform.h"

struct AppState {
  HWND window;
  HDC deviceContext;
  HGLRC renderContext;
  GLuint texture;
  int clientWidth;
  int clientHeight;
  HINSTANCE instance;
  int imageWidth;
  int imageHeight;
  bool hasFocus;
  bool isFullScreen;
  LONG savedStyle;
  LONG savedExStyle;
  RECT savedWindowRect;
};

extern AppState appState;
