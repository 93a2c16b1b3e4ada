// The Linux layer on a Wayland compositor with no X server (headless sway,
// 1366 x 768, its seat with a virtual keyboard; tests/e2e/on_server.py): the
// Windows effects the program relies on, as far as Wayland allows them. What
// is sent inside a call is recorded by the window procedure; what the
// compositor made of the window comes from the compositor (swaymsg).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/layer.h"
#include "platform/linux/wayland/backend.h"
#include "recorded_messages.h"

namespace {

using recorded::kClass;
using recorded::kExStyle;
using recorded::kInstance;
using recorded::kPopup;
using recorded::kStyle;
using recorded::Message;
using recorded::received;
using recorded::Since;
using recorded::Size;

// A command of the compositor's, without the sanitizers' preloading, which
// is for the layer alone.
std::string Shell(const std::string& command) {
  unsetenv("LD_PRELOAD");
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

// The test's window as sway has it.
struct Shown {
  bool found = false;
  bool floating = false;
  bool fullScreen = false;
  int x = 0, y = 0, width = 0, height = 0;  // the drawing area on the output
  std::string border;                       // sway's decorations: normal, csd, ...
  bool focused = false;
};

Shown Compositor() {
  const std::string output = Shell(
      "swaymsg -r -t get_tree | python3 -c '\n"
      "import json, sys\n"
      "def walk(n):\n"
      "    if n.get(\"app_id\") == \"LayerTestClass\":\n"
      "        r, w = n[\"rect\"], n[\"window_rect\"]\n"
      "        print(n[\"type\"], n[\"fullscreen_mode\"], r[\"x\"] + w[\"x\"], r[\"y\"] + w[\"y\"], w[\"width\"], "
      "w[\"height\"], n[\"border\"], int(n[\"focused\"]))\n"
      "    for c in n.get(\"nodes\", []) + n.get(\"floating_nodes\", []): walk(c)\n"
      "walk(json.load(sys.stdin))'");
  Shown shown;
  std::istringstream in(output);
  std::string type;
  int fullScreen = 0;
  int focused = 0;
  if (in >> type >> fullScreen >> shown.x >> shown.y >> shown.width >> shown.height >> shown.border >> focused) {
    shown.focused = focused != 0;
    shown.found = true;
    shown.floating = type == "floating_con";
    shown.fullScreen = fullScreen != 0;
  }
  return shown;
}

void Sway(const std::string& command) { Shell("swaymsg '" + command + "' > /dev/null"); }

// The program's loop, until `done` or `timeoutMs`.
bool LoopUntil(int timeoutMs, const std::function<bool()>& done) {
  const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(timeoutMs);
  while (SDL_GetTicks64() < end) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return true;
    SDL_Delay(10);
  }
  return false;
}

class WaylandLayer : public ::testing::Test {
 protected:
  std::vector<HWND> created;
  struct Drawn {
    HDC dc;
    HGLRC context;
  };
  std::vector<Drawn> contexts;

  // One white frame, with which the compositor maps the window.
  void DrawOnce(HWND window) {
    HDC dc = GetDC(window);
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.cColorBits = 24;
    format.cDepthBits = 16;
    ASSERT_TRUE(SetPixelFormat(dc, ChoosePixelFormat(dc, &format), &format));
    HGLRC context = wglCreateContext(dc);
    contexts.push_back({dc, context});
    ASSERT_TRUE(wglMakeCurrent(dc, context));
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SwapBuffers(dc);
    ASSERT_TRUE(LoopUntil(3000, [] { return Compositor().found; })) << "the compositor did not map the window";
  }

  void SetUp() override {
    received.clear();
    ASSERT_NE(recorded::RegisterRecordingClass(), 0);
  }

  void TearDown() override {
    for (const Drawn& drawn : contexts) {
      wglMakeCurrent(drawn.dc, nullptr);
      wglDeleteContext(drawn.context);
    }
    for (HWND window : created) {
      if (layer::FindWindow(window) != nullptr) DefWindowProcA(window, WM_CLOSE, 0, 0);
    }
    // Until sway has let the window go.
    LoopUntil(2000, [] { return !Compositor().found; });
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    UnregisterClassA(kClass, kInstance);
  }

  // Created, placed and shown as the program does it.
  HWND CreateShown() {
    HWND window =
        CreateWindowExA(kExStyle, kClass, "layer test", kStyle, 0, 0, 0, 0, nullptr, nullptr, kInstance, nullptr);
    EXPECT_NE(window, nullptr);
    created.push_back(window);
    RECT rect;
    SetRect(&rect, 341, 192, 1024, 576);
    AdjustWindowRectEx(&rect, kStyle, FALSE, kExStyle);
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
  }
};

TEST_F(WaylandLayer, TheWindowIsFixedSizeSoTheCompositorFloatsItAtTheSizeAsked) {
  ASSERT_TRUE(layer::EnsureVideo());
  ASSERT_TRUE(std::string(layer::CurrentBackend().name) == "wayland") << SDL_GetCurrentVideoDriver();
  HWND window = CreateShown();
  ASSERT_FALSE(Since(0, WM_SIZE).empty());
  EXPECT_EQ(Since(0, WM_SIZE).back().lParam, Size(683, 384));
  ASSERT_EQ(Since(0, WM_ACTIVATE).size(), 1u);
  EXPECT_EQ(Since(0, WM_ACTIVATE)[0].wParam, WPARAM{WA_ACTIVE});

  DrawOnce(window);
  LoopUntil(1000, [] { return Compositor().border == "normal"; });
  const Shown shown = Compositor();
  EXPECT_TRUE(shown.floating) << "tiled: the compositor was not told that the size is fixed";
  EXPECT_EQ(shown.width, 683);
  EXPECT_EQ(shown.height, 384);
  EXPECT_EQ(shown.border, "normal") << "the compositor's decorations";
  // Wayland places the window itself (sway centres a floating one); the
  // layer reports the place the program asked for, and no frame.
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 341);
  EXPECT_EQ(outer.top, 192);
  EXPECT_EQ(outer.right, 1024);
  EXPECT_EQ(outer.bottom, 576);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1366);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

// Whatever size the compositor gives the window, the window procedure hears
// it before the program's next frame, and GetClientRect and the surface
// follow: an outside resize, tiling, floating again.
TEST_F(WaylandLayer, EverySizeTheCompositorConfiguresReachesTheWindowProcedure) {
  HWND window = CreateShown();
  DrawOnce(window);
  const char* const commands[] = {"resize set 896 573", "floating disable", "floating enable", "resize set 500 300"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const std::size_t mark = received.size();
    Sway(std::string("[app_id=LayerTestClass] ") + command);
    // The loop takes the compositor's configure; nothing more for a while.
    Shown shown;
    LoopUntil(2000, [&] {
      shown = Compositor();
      const auto sizes = Since(mark, WM_SIZE);
      return !sizes.empty() && sizes.back().lParam == Size(shown.width, shown.height);
    });
    ASSERT_FALSE(Since(mark, WM_SIZE).empty());
    EXPECT_EQ(Since(mark, WM_SIZE).back().lParam, Size(shown.width, shown.height))
        << "told " << LOWORD(Since(mark, WM_SIZE).back().lParam) << "x" << HIWORD(Since(mark, WM_SIZE).back().lParam)
        << ", shown " << shown.width << "x" << shown.height;
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, shown.width);
    EXPECT_EQ(client.bottom, shown.height);
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(layer::SdlOf(*layer::FindWindow(window)), &drawableWidth, &drawableHeight);
    EXPECT_EQ(drawableWidth, shown.width);
    EXPECT_EQ(drawableHeight, shown.height);
  }
}

// The full-screen switch as the program makes it, three times over: each
// placement reports its size inside the call, and leaving gives back the
// window as it was, with the compositor's decorations.
TEST_F(WaylandLayer, RestyledPopUpOverTheScreenIsFullScreenAndComesBack) {
  HWND window = CreateShown();
  DrawOnce(window);
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  RECT saved;
  GetWindowRect(window, &saved);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SetWindowLongA(window, GWL_EXSTYLE, 0);
    SetWindowLongA(window, GWL_STYLE, kPopup);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
    std::size_t mark = received.size();
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 1366, 768, SWP_SHOWWINDOW);
    ASSERT_FALSE(Since(mark, WM_SIZE).empty());
    EXPECT_EQ(Since(mark, WM_SIZE).back().lParam, Size(1366, 768));
    Shown shown = Compositor();
    EXPECT_TRUE(shown.fullScreen);
    EXPECT_EQ(shown.x, 0);
    EXPECT_EQ(shown.y, 0);
    EXPECT_EQ(shown.width, 1366);
    EXPECT_EQ(shown.height, 768);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 1366);
    EXPECT_EQ(rect.bottom - rect.top, 768);

    SetWindowLongA(window, GWL_EXSTYLE, exStyle);
    SetWindowLongA(window, GWL_STYLE, style);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
    mark = received.size();
    SetWindowPos(window, HWND_NOTOPMOST, saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top,
                 SWP_SHOWWINDOW);
    ASSERT_FALSE(Since(mark, WM_SIZE).empty());
    EXPECT_EQ(Since(mark, WM_SIZE).back().lParam, Size(683, 384));
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, saved.left);
    EXPECT_EQ(rect.top, saved.top);
    EXPECT_EQ(rect.right, saved.right);
    EXPECT_EQ(rect.bottom, saved.bottom);
    LoopUntil(1000, [&] { return Compositor().border == "normal"; });
    shown = Compositor();
    EXPECT_FALSE(shown.fullScreen);
    EXPECT_TRUE(shown.floating);
    EXPECT_EQ(shown.width, 683);
    EXPECT_EQ(shown.height, 384);
    EXPECT_EQ(shown.border, "normal");
  }
}

// sway takes a full-screen window out of full screen when another window of
// its workspace takes the focus, where Windows would have minimised it; the
// program still believes it full screen, and once the window has the focus
// back it is full screen again, its size told before the next frame.
TEST_F(WaylandLayer, AFullScreenWindowTheCompositorTookOutOfFullScreenIsFullScreenAgainWithTheFocus) {
  HWND window = CreateShown();
  DrawOnce(window);
  FILE* other = popen("weston-flower > /dev/null 2>&1 & echo $!", "r");
  ASSERT_NE(other, nullptr);
  char pid[32] = "";
  ASSERT_NE(std::fgets(pid, sizeof pid, other), nullptr);
  pclose(other);
  ASSERT_TRUE(LoopUntil(5000, [] { return Shell("swaymsg -t get_tree").find("weston.flower") != std::string::npos; }));
  Sway("[app_id=LayerTestClass] focus");
  ASSERT_TRUE(LoopUntil(2000, [] { return Compositor().focused; }));
  SetWindowLongA(window, GWL_EXSTYLE, 0);
  SetWindowLongA(window, GWL_STYLE, kPopup);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 1366, 768, SWP_SHOWWINDOW);
  ASSERT_TRUE(Compositor().fullScreen);

  // Its windowed size is told as sway gives it back (the mark comes first:
  // the size may arrive while the loop waits for sway to leave full screen).
  std::size_t mark = received.size();
  Sway("[app_id=org.freedesktop.weston.flower] focus");
  ASSERT_TRUE(LoopUntil(2000, [] { return !Compositor().fullScreen; })) << "sway kept it full screen";
  EXPECT_TRUE(LoopUntil(2000,
                        [&] {
                          const auto sizes = Since(mark, WM_SIZE);
                          return !sizes.empty() && sizes.back().lParam == Size(Compositor().width, Compositor().height);
                        }))
      << "shown " << Compositor().width << "x" << Compositor().height;
  Sway("[app_id=LayerTestClass] focus");
  mark = received.size();
  EXPECT_TRUE(LoopUntil(2000,
                        [&] {
                          const auto sizes = Since(mark, WM_SIZE);
                          return Compositor().fullScreen && !sizes.empty() && sizes.back().lParam == Size(1366, 768);
                        }))
      << "full screen " << Compositor().fullScreen;
  const Shown shown = Compositor();
  EXPECT_EQ(shown.width, 1366);
  EXPECT_EQ(shown.height, 768);
  Shell(std::string("kill ") + pid);
}

// xdg-shell's minimise is a request that nothing confirms (sway ignores
// it): the layer asks, and reports nothing it has not seen.
TEST_F(WaylandLayer, AMinimiseIsAskedForButNotReportedAsDone) {
  HWND window = CreateShown();
  DrawOnce(window);
  const std::size_t mark = received.size();
  ShowWindow(window, SW_MINIMIZE);
  for (const Message& size : Since(mark, WM_SIZE)) EXPECT_NE(size.wParam, 1u) << "SIZE_MINIMIZED";
  for (const Message& activation : Since(mark, WM_ACTIVATE)) EXPECT_EQ(activation.wParam >> 16, 0u);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 683);
  EXPECT_EQ(client.bottom, 384);
  EXPECT_TRUE(Compositor().found);
}

// Focus changes the compositor makes arrive as queued WM_ACTIVATE messages:
// another workspace, and back.
TEST_F(WaylandLayer, TheCompositorsFocusChangesAreQueuedActivations) {
  DrawOnce(CreateShown());
  struct Step {
    const char* command;
    WPARAM activation;
  };
  const Step steps[] = {{"workspace 2", WA_INACTIVE}, {"workspace 1", WA_ACTIVE}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    const std::size_t mark = received.size();
    Sway(step.command);
    LoopUntil(2000, [&] { return !Since(mark, WM_ACTIVATE).empty(); });
    ASSERT_EQ(Since(mark, WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(Since(mark, WM_ACTIVATE)[0].wParam, step.activation);
  }
}

class ShutDownAtExit : public ::testing::Environment {
 public:
  void TearDown() override { layer::ShutDown(); }
};
const auto* const shutDown = ::testing::AddGlobalTestEnvironment(new ShutDownAtExit);

}  // namespace
