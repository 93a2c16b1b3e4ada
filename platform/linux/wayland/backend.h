// The Wayland back end's own calls (wayland/backend.cpp gathers them into
// kWaylandBackend).
#pragma once

#include "platform/linux/layer.h"

namespace layer {

void WaylandPlace(Window& window, const RECT& target, bool fullScreen);
void WaylandApplyFrame(Window& window);
void WaylandMap(Window& window);
void WaylandMinimise(Window& window);
void WaylandRestore(Window& window);
void WaylandActivated(Window& window);

}  // namespace layer
