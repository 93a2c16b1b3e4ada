// The SDL back end's own calls (wayland/sdl.cpp gathers them into its table;
// wayland/placement.cpp places the windows on a Wayland compositor).
#pragma once

#include <SDL2/SDL.h>

#include "platform/linux/layer.h"

namespace layer {

// The window's SDL window.
inline SDL_Window* SdlOf(const Window& window) { return static_cast<SDL_Window*>(window.sdl.window); }

void WaylandPlace(Window& window, const RECT& target, bool fullScreen);
void WaylandApplyFrame(Window& window);
void WaylandMap(Window& window);
void WaylandMinimise(Window& window);
void WaylandRestore(Window& window);
void WaylandActivated(Window& window);

// False, with the reason, where SDL would start its Wayland driver on a
// compositor it crashes on (one without a seat: wayland/guards.cpp).
bool WaylandCanStart(const char*& reason);

// SDL_Init(SDL_INIT_VIDEO), with a note on standard error should SDL crash
// inside it.
int StartSdlVideo();

}  // namespace layer
