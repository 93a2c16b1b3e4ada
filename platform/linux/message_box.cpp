// MessageBoxA of the Linux layer, through the back end's box: a modal box with
// the caption and text as given and one OK button; IDOK (1) once dismissed.
// The caption and text also go to standard error, with the cause the layer
// noted for the failed step, if any, on a line of its own (failure_reason.h);
// without a display that is the only report, and the result 0, as Windows
// returns on failure. Left out: the icon, button sets other than OK, owner
// windows (the box is always top-level).
#include <cstdio>

#include "platform/linux/failure_reason.h"
#include "platform/linux/layer.h"

extern "C" int WINAPI MessageBoxA(HWND /*owner*/, LPCSTR text, LPCSTR caption, UINT type) {
  const char* shownText = text != nullptr ? text : "";
  const char* shownCaption = caption != nullptr ? caption : "Error";
  std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
  if (const std::string reason = layer::TakeFailureReason(); !reason.empty()) {
    std::fprintf(stderr, "%s\n", reason.c_str());
  }
  std::fflush(stderr);

  std::string error;
  if (layer::ChosenBackend().messageBox(shownCaption, shownText, type, error) != 1) {
    std::fprintf(stderr, "(the message box could not be shown: %s)\n", error.c_str());
    return 0;
  }
  return 1;  // IDOK
}
