// The message box on X11, over Xlib alone (and RandR for the primary monitor),
// on an X connection of its own: what MessageBoxA with MB_OK shows there.
#pragma once

namespace layer {

// Shows a modal box titled `caption`, with `text` (its lines split at '\n')
// and one OK button with the focus, centred on the primary monitor, until the
// person dismisses it (Return, Escape, OK, or the window manager's close).
// 1 (IDOK) once the person dismisses it; 0 when no box can be shown.
int X11MessageBox(const char* caption, const char* text);

}  // namespace layer
