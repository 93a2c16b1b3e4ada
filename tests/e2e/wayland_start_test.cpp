// SDL 2.26's Wayland driver on compositors it crashed on, each a small
// compositor of the test's own (libwayland-server, in a thread) offering just
// what shows the fault: one output, and either no seat at all (as headless
// weston) or a seat whose keyboard sends its modifiers before any keymap.
// The layer must neither crash nor start silently. One case per process
// (SDL's video starts once): ctest runs each with --gtest_filter.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux/layer.h"
#include "platform/linux/wayland/backend.h"
#include "platform/linux/workarounds.h"

namespace {

// A resource that takes every request and does nothing, but gives each
// object a request creates a resource of the same kind, and ends on its
// destructor.
int Ignore(const void* /*implementation*/, void* target, uint32_t /*opcode*/, const wl_message* message,
           wl_argument* arguments);

wl_resource* MakeIgnoring(wl_client* client, const wl_interface* interface, int version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, interface, version, id);
  if (resource != nullptr) wl_resource_set_dispatcher(resource, Ignore, nullptr, nullptr, nullptr);
  return resource;
}

int Ignore(const void* /*implementation*/, void* target, uint32_t /*opcode*/, const wl_message* message,
           wl_argument* arguments) {
  auto* resource = static_cast<wl_resource*>(target);
  int argument = 0;
  for (const char* kind = message->signature; *kind != '\0'; ++kind) {
    if (*kind == '?' || (*kind >= '0' && *kind <= '9')) continue;
    if (*kind == 'n' && message->types[argument] != nullptr) {
      MakeIgnoring(wl_resource_get_client(resource), message->types[argument], wl_resource_get_version(resource),
                   arguments[argument].n);
    }
    ++argument;
  }
  if (std::strcmp(message->name, "destroy") == 0 || std::strcmp(message->name, "release") == 0) {
    wl_resource_destroy(resource);
  }
  return 0;
}

// The shell and decoration globals a desktop compositor offers, which SDL
// binds as it starts (without them it falls back on libdecor, which needs a
// shell): only their requests' layout is given, for none is used here.
const wl_interface* kNoTypes[] = {nullptr, nullptr};
const wl_message kWmBaseRequests[] = {{"destroy", "", kNoTypes},
                                      {"create_positioner", "n", kNoTypes},
                                      {"get_xdg_surface", "no", kNoTypes},
                                      {"pong", "u", kNoTypes}};
const wl_message kWmBaseEvents[] = {{"ping", "u", kNoTypes}};
const wl_interface kWmBase = {"xdg_wm_base", 3, 4, kWmBaseRequests, 1, kWmBaseEvents};
const wl_message kDecorationRequests[] = {{"destroy", "", kNoTypes}, {"get_toplevel_decoration", "no", kNoTypes}};
const wl_interface kDecorationManager = {"zxdg_decoration_manager_v1", 1, 2, kDecorationRequests, 0, nullptr};

std::atomic<bool> modifiersSent{false};

void BindIgnoring(wl_client* client, void* data, uint32_t version, uint32_t id) {
  MakeIgnoring(client, static_cast<const wl_interface*>(data), static_cast<int>(version), id);
}

void BindOutput(wl_client* client, void* /*data*/, uint32_t version, uint32_t id) {
  wl_resource* output = MakeIgnoring(client, &wl_output_interface, static_cast<int>(version), id);
  wl_output_send_geometry(output, 0, 0, 360, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "test",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, 1366, 768, 60000);
  if (version >= 2) {
    wl_output_send_scale(output, 1);
    wl_output_send_done(output);
  }
}

// The seat's keyboard sends its modifiers (Alt held) as soon as the client
// asks for it, and never a keymap.
int SeatRequest(const void* /*implementation*/, void* target, uint32_t opcode, const wl_message* message,
                wl_argument* arguments) {
  auto* seat = static_cast<wl_resource*>(target);
  if (std::strcmp(message->name, "get_keyboard") == 0) {
    wl_resource* keyboard = MakeIgnoring(wl_resource_get_client(seat), &wl_keyboard_interface,
                                         wl_resource_get_version(seat), arguments[0].n);
    wl_keyboard_send_modifiers(keyboard, 1, 8, 0, 0, 0);
    modifiersSent = true;
    return 0;
  }
  return Ignore(nullptr, target, opcode, message, arguments);
}

void BindSeat(wl_client* client, void* /*data*/, uint32_t version, uint32_t id) {
  wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_dispatcher(seat, SeatRequest, nullptr, nullptr, nullptr);
  wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD);
  if (version >= 2) wl_seat_send_name(seat, "test");
}

class Compositor {
 public:
  explicit Compositor(bool seat) {
    folder_ = std::filesystem::temp_directory_path() / ("wayland-start-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    display_ = wl_display_create();
    const char* name = wl_display_add_socket_auto(display_);
    setenv("WAYLAND_DISPLAY", name, 1);
    wl_global_create(display_, &wl_compositor_interface, 4, const_cast<wl_interface*>(&wl_compositor_interface),
                     BindIgnoring);
    wl_global_create(display_, &wl_output_interface, 3, nullptr, BindOutput);
    wl_global_create(display_, &kWmBase, 3, const_cast<wl_interface*>(&kWmBase), BindIgnoring);
    wl_global_create(display_, &kDecorationManager, 1, const_cast<wl_interface*>(&kDecorationManager), BindIgnoring);
    if (seat) wl_global_create(display_, &wl_seat_interface, 5, nullptr, BindSeat);
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~Compositor() {
    layer::ShutDown();
    wl_display_terminate(display_);
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
    std::filesystem::remove_all(folder_);
  }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  std::filesystem::path folder_;
  wl_display* display_ = nullptr;
  std::thread thread_;
};

// SDL 2.26's video start-up uses the seat's input unchecked, and crashes
// without one: the layer does not start SDL there, and says why. An SDL with
// the fix starts there, and the layer lets it.
TEST(WaylandStart, OnACompositorWithoutASeatIsRefusedWithTheReason) {
  Compositor compositor(false);
  if (!layer::SdlLacks(layer::kSdlStartsWithoutASeat)) {
    std::printf("This SDL starts without a seat: the layer's seat check is skipped.\n");
    RecordProperty("workaround", "skipped: SDL has the fix");
    testing::internal::CaptureStderr();
    layer::EnsureVideo();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("no seat"), std::string::npos) << said;
    return;
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(layer::EnsureVideo());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot open the display"), std::string::npos) << said;
  EXPECT_NE(said.find("no seat"), std::string::npos) << said;
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  // Started there all the same, SDL crashes, and says so before the process
  // ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(layer::StartSdlVideo(), "SDL's video start-up crashed");
}

// SDL 2.26 hands the keyboard's modifiers to xkbcommon with the state it has
// not made yet (no keymap): the program's loop must go on. An SDL with the
// fix never does, and the layer's guard passes every call on.
TEST(WaylandStart, AKeyboardWhoseModifiersComeBeforeAKeymapDoesNotStopTheLoop) {
  Compositor compositor(true);
  if (!layer::SdlLacks(layer::kSdlWaitsForTheKeymap)) {
    std::printf("This SDL waits for the keymap itself: the layer's xkbcommon guard is skipped.\n");
    RecordProperty("workaround", "skipped: SDL has the fix");
  }
  ASSERT_TRUE(layer::EnsureVideo()) << SDL_GetError();
  EXPECT_TRUE(std::string(layer::CurrentBackend().name) == "wayland");
  const Uint64 end = SDL_GetTicks64() + 2000;
  while (!modifiersSent && SDL_GetTicks64() < end) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    SDL_Delay(5);
  }
  ASSERT_TRUE(modifiersSent) << "SDL never asked for the keyboard";
  // The loop reads and dispatches them (each PeekMessageA pumps SDL's
  // events): the process must still be here afterwards.
  for (int i = 0; i < 20; ++i) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    SDL_Delay(5);
  }
  SUCCEED();
}

// SDL's start is given no session bus (an address libdbus refuses), for its
// start only: afterwards the environment is as it was, for what the program
// starts later. On Wayland without a bus, and on another driver with an
// address set.
TEST(WaylandStart, NoBusAddressStaysUnsetAfterSdlsStart) {
  Compositor compositor(true);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(layer::EnsureVideo()) << SDL_GetError();
  EXPECT_EQ(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << getenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(WaylandStart, ABusAddressIsPutBackAfterSdlsStartOnAnotherDriver) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  ASSERT_TRUE(layer::EnsureVideo()) << SDL_GetError();
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  EXPECT_STREQ(getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/bus");
  layer::ShutDown();
}

}  // namespace
