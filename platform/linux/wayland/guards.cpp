// Guards against the crashes of SDL 2.26's wayland driver: the compositor's
// seat, looked for before SDL's video starts there, and two calls into
// xkbcommon that SDL makes before it has a keymap. Both are skipped on an SDL
// that has the fix (workarounds.h).
//
// The xkbcommon definitions replace the library's for SDL because the SDL
// back end's module defines them, and the dynamic linker looks there first
// for the libraries the module brings in; WaylandCanStart keeps the file
// linked in.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>

#include "platform/linux/layer.h"
#include "platform/linux/wayland/backend.h"
#include "platform/linux/workarounds.h"

namespace layer {
namespace {

// Workaround(SDL 2.26, Wayland_InitMouse): SDL's video start-up crashes on a
// compositor without a seat (headless weston), so the layer asks first, on a
// connection of its own, whether it offers one (wl_seat).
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
  // The SDL back end starts Wayland's driver unless SDL_VIDEODRIVER names
  // another.
  const bool tried = chosen == nullptr || std::strstr(chosen, "wayland") != nullptr;
  return !tried || !SdlLacks(kSdlStartsWithoutASeat) || HasSeat(reason);
}

}  // namespace layer

// Workaround(SDL 2.26, keyboard_handle_modifiers): SDL hands modifiers that
// come before the keymap to xkbcommon with a null state and keymap, which
// crashes it (xkb_state_update_mask, xkb_keymap_key_for_each). SDL calls both
// through the dynamic linker, so these definitions come first: without a
// state or keymap they do nothing; every other call goes on to xkbcommon.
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
  static const bool guarded = layer::SdlLacks(layer::kSdlWaitsForTheKeymap);
  if ((state == nullptr && guarded) || real == nullptr) return static_cast<xkb_state_component>(0);
  return real(state, depressed, latched, locked, depressedLayout, latchedLayout, lockedLayout);
}

extern "C" void xkb_keymap_key_for_each(xkb_keymap* keymap, xkb_keymap_key_iter_t iterate, void* data) {
  using Real = void (*)(xkb_keymap*, xkb_keymap_key_iter_t, void*);
  static const auto real = Next<Real>("xkb_keymap_key_for_each");
  static const bool guarded = layer::SdlLacks(layer::kSdlWaitsForTheKeymap);
  if ((keymap != nullptr || !guarded) && real != nullptr) real(keymap, iterate, data);
}
