// MessageBoxA of the Linux layer: the layer's own box on X11
// (x11/message_box.h), SDL's simple message box elsewhere (zenity on Wayland).
//
// Shows a modal box with the caption and text as given and one OK button
// (SDL's error, warning or information kind after the MB_ICON flags); returns
// IDOK (1) once the user dismisses it. The caption and text are also written
// to standard error, so that a failure is seen in a terminal or a log too,
// followed by the cause the layer noted for the failed step, if any, on a line
// of its own (failure_reason.h); where no box can be shown (no display) that is
// the only report, and the result is 0, as Windows returns on failure.
//
// Left out: the icon, button sets other than OK, and owner windows (the box
// is always top-level).
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/linux/failure_reason.h"
#include "platform/linux/layer.h"
#include "platform/linux/x11/message_box.h"
#include "platform/platform.h"

namespace {

// Where the layer's windows are on X11, or would be (its video has not
// started, and there is an X display).
bool OnX11() {
  if (layer::state.backend != nullptr) return layer::state.backend == &layer::kX11Backend;
  const char* display = SDL_getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace

extern "C" int WINAPI MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type) {
  const char* shownText = text != nullptr ? text : "";
  const char* shownCaption = caption != nullptr ? caption : "Error";
  std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
  if (const std::string reason = layer::TakeFailureReason(); !reason.empty()) {
    std::fprintf(stderr, "%s\n", reason.c_str());
  }
  std::fflush(stderr);

  if (OnX11()) {
    if (layer::X11MessageBox(shownCaption, shownText) != 0) return 1;  // IDOK
    std::fprintf(stderr, "(the message box could not be shown: no X display, or it went away)\n");
    return 0;
  }
  Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
  const UINT icon = type & 0xF0u;
  if (icon == MB_ICONERROR) kind = SDL_MESSAGEBOX_ERROR;
  if (icon == 0x30u) kind = SDL_MESSAGEBOX_WARNING;  // MB_ICONWARNING
  if (SDL_ShowSimpleMessageBox(kind, shownCaption, shownText, nullptr) != 0) {
    std::fprintf(stderr, "(the message box could not be shown: %s)\n", SDL_GetError());
    return 0;
  }
  return 1;  // IDOK
}
