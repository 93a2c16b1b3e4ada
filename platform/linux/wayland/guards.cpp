// Guards against the crashes of SDL 2.26's wayland driver: the compositor's
// seat, looked for before SDL's video starts there, and two calls into
// xkbcommon that SDL makes before it has a keymap.
//
// The xkbcommon definitions replace the library's only because the program
// links this file in; WaylandCanStart, which video.cpp calls, keeps it so.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

#include "platform/linux/layer.h"

namespace layer {
namespace {

// Whether the compositor offers a seat (wl_seat), asked on a connection of
// the layer's own. SDL 2.26's video start-up crashes without one
// (Wayland_InitMouse uses the seat's input unchecked: SDL issue 8898, fixed
// after 2.28.5); headless weston offers none.
bool HasSeat(const char*& reason) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    reason = "no Wayland compositor answers at WAYLAND_DISPLAY";
    return false;
  }
  bool seat = false;
  const wl_registry_listener listener = {
      [](void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface, uint32_t /*version*/) {
        if (std::strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(data) = true;
      },
      [](void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &seat);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  reason = "the Wayland compositor offers no seat (no keyboard or pointer), and SDL 2.26 cannot start without one";
  return seat;
}

}  // namespace

bool WaylandCanStart(const char*& reason) {
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  const bool tried = chosen != nullptr ? std::strstr(chosen, "wayland") != nullptr
                                       : SDL_getenv("WAYLAND_DISPLAY") != nullptr && SDL_getenv("DISPLAY") == nullptr;
  return !tried || HasSeat(reason);
}

}  // namespace layer

// SDL 2.26 passes a keyboard's modifiers to xkbcommon as they come
// (keyboard_handle_modifiers), also before the compositor has sent any
// keymap, when its xkb state and keymap do not exist yet: xkbcommon then
// crashes on the null state (xkb_state_update_mask; SDL issue 9022, fixed
// after 2.28.5) and, as SDL takes the first modifiers for a change of layout,
// on the null keymap (xkb_keymap_key_for_each). SDL calls both through the
// dynamic linker, so these definitions in the program come first: without a
// state or keymap there are no keys to apply modifiers or a layout to, and
// nothing is done; every other call goes on to xkbcommon.
namespace {
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" xkb_state_component xkb_state_update_mask(xkb_state* state, xkb_mod_mask_t depressed, xkb_mod_mask_t latched,
                                                     xkb_mod_mask_t locked, xkb_layout_index_t depressedLayout,
                                                     xkb_layout_index_t latchedLayout,
                                                     xkb_layout_index_t lockedLayout) {
  using Real = xkb_state_component (*)(xkb_state*, xkb_mod_mask_t, xkb_mod_mask_t, xkb_mod_mask_t, xkb_layout_index_t,
                                       xkb_layout_index_t, xkb_layout_index_t);
  static const auto real = Next<Real>("xkb_state_update_mask");
  if (state == nullptr || real == nullptr) return static_cast<xkb_state_component>(0);
  return real(state, depressed, latched, locked, depressedLayout, latchedLayout, lockedLayout);
}

extern "C" void xkb_keymap_key_for_each(xkb_keymap* keymap, xkb_keymap_key_iter_t iterate, void* data) {
  using Real = void (*)(xkb_keymap*, xkb_keymap_key_iter_t, void*);
  static const auto real = Next<Real>("xkb_keymap_key_for_each");
  if (keymap != nullptr && real != nullptr) real(keymap, iterate, data);
}
