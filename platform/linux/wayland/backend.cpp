// The Wayland back end: its table of operations (kWaylandBackend). SDL's
// wayland driver does the rest itself: its events are SDL's, its waits
// SDL_WaitEventTimeout, and a frame change waits for the next placement.
#include "platform/linux/wayland/backend.h"
#include "platform/linux/layer.h"

namespace layer {

const Backend kWaylandBackend = {
    .name = "wayland",
    .place = WaylandPlace,
    .applyFrame = WaylandApplyFrame,
    .map = WaylandMap,
    .minimise = WaylandMinimise,
    .restore = WaylandRestore,
    .activated = WaylandActivated,
};

}  // namespace layer
