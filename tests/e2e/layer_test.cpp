// The Linux layer on a real X server (Xvfb with openbox, 1366 x 768; the
// WithoutWindowManager cases on one without): the Windows effects the program
// relies on that its screen alone does not show.
// What is sent inside a call, and with what, is recorded by the window
// procedure; where the window really is comes from the X server.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/linux/failure_reason.h"
#include "platform/linux/layer.h"
#include "platform/linux/x11/backend.h"
#include "platform/linux/x11/server.h"
#include "recorded_messages.h"
#include "x11_helpers.h"

namespace {

using recorded::kClass;
using recorded::kExStyle;
using recorded::kInstance;
using recorded::kPopup;
using recorded::kStyle;
using recorded::Message;
using recorded::received;
using recorded::RecordingProc;
using recorded::Since;
using recorded::Size;

RECT ServerClient(HWND window) {
  int x = 0, y = 0, width = 0, height = 0;
  EXPECT_TRUE(layer::X11ClientGeometry(*layer::FindWindow(window), x, y, width, height));
  return {x, y, x + width, y + height};
}

// The window's X window, on the layer's connection.
x11test::Target TargetOf(HWND window) { return {layer::X11Display(), layer::FindWindow(window)->x11.xid}; }

void Sleep(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

void ExpectRect(const RECT& actual, const RECT& expected) {
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual.top, expected.top);
  EXPECT_EQ(actual.right, expected.right);
  EXPECT_EQ(actual.bottom, expected.bottom);
}

class Layer : public ::testing::Test {
 protected:
  std::vector<HWND> created;

  void SetUp() override {
    received.clear();
    ASSERT_NE(recorded::RegisterRecordingClass(), 0);
  }
  // The display stays open for the whole run, as in the program; each test closes its
  // windows and drops what is left in the queue. An X error that reached the
  // end of the handler chain would have ended the program.
  void TearDown() override {
    for (const x11test::XError& error : x11test::TakeErrors()) {
      ADD_FAILURE() << "X error " << error.code << " from request " << error.request;
    }
    for (HWND window : created) {
      if (layer::FindWindow(window) != nullptr) DefWindowProcA(window, WM_CLOSE, 0, 0);
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    UnregisterClassA(kClass, kInstance);
  }

  HWND Create() {
    HWND window =
        CreateWindowExA(kExStyle, kClass, "layer test", kStyle, 0, 0, 0, 0, nullptr, nullptr, kInstance, nullptr);
    created.push_back(window);
    return window;
  }

  // Created and placed as the program does it: the drawing area asked for is
  // centred half of the screen.
  HWND CreatePlaced() {
    HWND window = Create();
    EXPECT_NE(window, nullptr);
    RECT rect;
    SetRect(&rect, 341, 192, 1024, 576);
    AdjustWindowRectEx(&rect, kStyle, FALSE, kExStyle);
    MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    return window;
  }
};

TEST_F(Layer, CreationMoveAndShowSendTheirMessagesBeforeReturning) {
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0].message, 0x0001u);  // WM_CREATE first
  ASSERT_EQ(Since(0, WM_SIZE).size(), 1u);
  EXPECT_EQ(Since(0, WM_SIZE)[0].lParam, Size(0, 0));

  std::size_t mark = received.size();
  RECT rect{341, 192, 1024, 576};
  AdjustWindowRectEx(&rect, kStyle, FALSE, kExStyle);
  MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
  ASSERT_EQ(Since(mark, WM_SIZE).size(), 1u);
  EXPECT_EQ(Since(mark, WM_SIZE)[0].lParam, Size(683, 384));

  mark = received.size();
  ShowWindow(window, SW_SHOWNORMAL);
  const auto activations = Since(mark, WM_ACTIVATE);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].wParam, WA_ACTIVE);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)), kStyle | WS_VISIBLE);
}

TEST_F(Layer, TheDrawingAreaLandsWhereAskedAndTheFrameIsTheWindowManagers) {
  HWND window = CreatePlaced();
  RECT before{341, 192, 1024, 576};
  AdjustWindowRectEx(&before, kStyle, FALSE, kExStyle);
  ShowWindow(window, SW_SHOWNORMAL);
  ExpectRect(ServerClient(window), {341, 192, 1024, 576});
  RECT client;
  GetClientRect(window, &client);
  ExpectRect(client, {0, 0, 683, 384});

  // The outer rectangle is the drawing area plus openbox's real frame, which
  // AdjustWindowRectEx now reports too.
  RECT outer;
  GetWindowRect(window, &outer);
  RECT adjusted{341, 192, 1024, 576};
  AdjustWindowRectEx(&adjusted, kStyle, FALSE, kExStyle);
  ExpectRect(outer, adjusted);
  // The window manager's estimate before the first map was the real frame.
  ExpectRect(before, adjusted);
  EXPECT_LT(outer.top, 192 - 10) << "a caption is expected above the drawing area";
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1366);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

// The first decorated window, before any window manager's frame has been
// seen: the window manager's estimate, asked on a stand-in that is gone once
// CreateWindowEx returns, is the frame it then puts around the window.
TEST_F(Layer, TheFirstWindowsFrameIsEstimatedBeforeItIsMapped) {
  layer::SetDecoratedFrame(layer::Frame{});
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(x11test::WindowsOfClass(kClass), 1) << "the window alone, its stand-in destroyed";
  RECT before{341, 192, 1024, 576};
  AdjustWindowRectEx(&before, kStyle, FALSE, kExStyle);
  EXPECT_LT(before.top, 192 - 10) << "no caption in the estimate";
  MoveWindow(window, before.left, before.top, before.right - before.left, before.bottom - before.top, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  RECT outer;
  GetWindowRect(window, &outer);
  ExpectRect(before, outer);
  ExpectRect(ServerClient(window), {341, 192, 1024, 576});
}

// The full-screen switch as the program makes it, three times over: each
// placement reports its size inside the call, and leaving restores the styles
// and the outer rectangle exactly.
TEST_F(Layer, RestyledPopUpOverTheScreenIsFullScreenAndComesBackExactly) {
  HWND window = CreatePlaced();
  ShowWindow(window, SW_SHOWNORMAL);
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  RECT saved;
  GetWindowRect(window, &saved);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    SetWindowLongA(window, GWL_EXSTYLE, 0);
    SetWindowLongA(window, GWL_STYLE, kPopup);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
    // The frame is gone and the outer rectangle kept: the drawing area is it.
    RECT rect;
    GetWindowRect(window, &rect);
    ExpectRect(rect, saved);
    // A step on the way that nobody sees: nothing of it is asked of the
    // window manager before the placement that follows.
    ExpectRect(ServerClient(window), {341, 192, 1024, 576});
    std::size_t mark = received.size();
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 1366, 768, SWP_SHOWWINDOW);
    ASSERT_FALSE(Since(mark, WM_SIZE).empty());
    EXPECT_EQ(Since(mark, WM_SIZE).back().lParam, Size(1366, 768));
    ExpectRect(ServerClient(window), {0, 0, 1366, 768});
    EXPECT_NE(GetWindowLongA(window, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOPMOST), 0);

    SetWindowLongA(window, GWL_EXSTYLE, exStyle);
    SetWindowLongA(window, GWL_STYLE, style);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
    ExpectRect(ServerClient(window), {0, 0, 1366, 768});
    mark = received.size();
    SetWindowPos(window, HWND_NOTOPMOST, saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top,
                 SWP_SHOWWINDOW);
    ASSERT_FALSE(Since(mark, WM_SIZE).empty());
    EXPECT_EQ(Since(mark, WM_SIZE).back().lParam, Size(683, 384));
    GetWindowRect(window, &rect);
    ExpectRect(rect, saved);
    ExpectRect(ServerClient(window), {341, 192, 1024, 576});
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), style);
    EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE), exStyle);
  }
}

TEST_F(Layer, MinimisingReportsZeroSizeAndAMinimisedDeactivation) {
  HWND window = CreatePlaced();
  ShowWindow(window, SW_SHOWNORMAL);
  const std::size_t mark = received.size();
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_FALSE(Since(mark, WM_SIZE).empty());
  EXPECT_EQ(Since(mark, WM_SIZE).back().wParam, 1u);  // SIZE_MINIMIZED
  EXPECT_EQ(Since(mark, WM_SIZE).back().lParam, Size(0, 0));
  // As on Windows, the deactivation carries the minimised flag in its high word.
  ASSERT_EQ(Since(mark, WM_ACTIVATE).size(), 1u);
  EXPECT_EQ(Since(mark, WM_ACTIVATE)[0].wParam, WPARAM{0x10000});
  // The window manager really iconifies it.
  EXPECT_TRUE(layer::Settle(2000, [&] { return layer::FindWindow(window)->x11.iconic; }));
}

// Restyles the window as the program does to change its frame, and goes
// back to the messages, where a frame change that no placement followed
// reaches the window manager; within `seconds`: a call that hangs ends the
// test with SIGALRM.
void RestyleWithin(HWND window, LONG style, unsigned seconds) {
  alarm(seconds);
  SetWindowLongA(window, GWL_STYLE, style);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  alarm(0);
}

// The window manager minimises the window and the layer restyles it before
// it has read of it: the restyle must not wait for the window to be viewable
// again.
TEST_F(Layer, RestylingAWindowMinimisedBehindTheLayersBackReturns) {
  HWND window = CreatePlaced();
  ShowWindow(window, SW_SHOWNORMAL);
  const x11test::Target target = TargetOf(window);
  x11test::Hider hider(target);
  ASSERT_TRUE(hider.Iconify());
  RestyleWithin(window, kPopup, 10);
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), kPopup);
  EXPECT_EQ(x11test::Decorations(target), 0);
  // Brought back, it is the pop-up it was made.
  ShowWindow(window, SW_SHOWNORMAL);
  EXPECT_EQ(x11test::Decorations(target), 0);
  RestyleWithin(window, static_cast<LONG>(kStyle), 10);
  EXPECT_EQ(x11test::Decorations(target), 1);
}

// The program minimises its full-screen window when it is told of a
// deactivation; when the focus has come back before it was told, the
// minimise would take the window from the person who has just chosen it.
TEST_F(Layer, AMinimiseThatTheFocusHasOvertakenIsDropped) {
  HWND window = CreatePlaced();
  ShowWindow(window, SW_SHOWNORMAL);
  const x11test::Target target = TargetOf(window);
  x11test::FocusTaker other(target);
  ASSERT_TRUE(other.Take());
  // The program's loop takes the focus change into the queue.
  for (int i = 0; i < 200 && layer::FindWindow(window)->x11.focused; ++i) {
    Sleep(10);
    layer::PumpEvents(false);
  }
  // The program takes the deactivation; meanwhile the focus comes back.
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_ACTIVATE, WM_ACTIVATE, PM_REMOVE));
  ASSERT_EQ(LOWORD(msg.wParam), WA_INACTIVE);
  other.GiveBack();
  Sleep(400);
  const std::size_t mark = received.size();
  ShowWindow(window, SW_MINIMIZE);
  EXPECT_TRUE(Since(mark, WM_SIZE).empty());
  Sleep(300);
  layer::PumpEvents(false);
  EXPECT_FALSE(layer::FindWindow(window)->x11.iconic);
  ExpectRect(ServerClient(window), {341, 192, 1024, 576});
  // The activation that overtook it is still to come.
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_ACTIVATE, WM_ACTIVATE, PM_REMOVE));
  EXPECT_EQ(LOWORD(msg.wParam), WA_ACTIVE);
}

// Windows sends no key message when the focus leaves a window while a key is
// held, nor when it comes back: the layer passes on only keys the server
// delivered. And a key that comes with Alt held is a system key (Alt+Return
// held through a window manager's re-framing).
TEST_F(Layer, AKeyHeldWhileTheFocusGoesAndComesBackIsNotReleasedMeanwhile) {
  HWND window = CreatePlaced();
  ShowWindow(window, SW_SHOWNORMAL);
  const x11test::Target target = TargetOf(window);
  std::vector<UINT> keys;
  const auto loop = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      MSG msg;
      while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSKEYUP) keys.push_back(msg.message);
      }
      Sleep(10);
    }
  };
  loop(30);
  x11test::SendKey(target, XK_Alt_L, true, false);
  loop(30);
  ASSERT_EQ(keys, std::vector<UINT>{WM_SYSKEYDOWN});
  keys.clear();
  x11test::FocusTaker other(target);
  ASSERT_TRUE(other.Take());
  loop(50);
  other.GiveBack();
  loop(50);
  EXPECT_TRUE(keys.empty()) << keys.size() << " key messages while Alt was held, the first " << keys.front();
  keys.clear();
  x11test::SendKey(target, XK_Return, true, true);
  x11test::SendKey(target, XK_Return, false, true);
  loop(30);
  EXPECT_EQ(keys, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYUP}));
  x11test::SendKey(target, XK_Alt_L, false, true);
}

// A held key's auto-repeats come as presses alone (XKB's detectable
// auto-repeat): each is a key-down with the previous-state bit (30) set, as
// Windows packs it; a press after the release is a new one again, and the
// release has bits 30 and 31. Alt held adds the context bit (29).
TEST_F(Layer, RepeatsOfAHeldKeyCarryThePreviousStateBit) {
  HWND window = CreatePlaced();
  ShowWindow(window, SW_SHOWNORMAL);
  const x11test::Target target = TargetOf(window);
  std::vector<MSG> keys;
  const auto loop = [&] {
    for (int i = 0; i < 20; ++i) {
      MSG msg;
      while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message >= WM_KEYDOWN && msg.message <= WM_SYSKEYUP) keys.push_back(msg);
      }
      Sleep(5);
    }
  };
  const auto bits = [](const MSG& msg) { return (static_cast<ULONG_PTR>(msg.lParam) >> 29) & 7u; };
  x11test::SendKey(target, XK_Return, true, false);
  x11test::SendKey(target, XK_Return, true, false);
  x11test::SendKey(target, XK_Return, false, false);
  x11test::SendKey(target, XK_Return, true, true);
  x11test::SendKey(target, XK_Return, false, true);
  loop();
  ASSERT_EQ(keys.size(), 5u);
  const struct {
    UINT message;
    ULONG_PTR bits;  // 29 context, 30 previous state, 31 transition
  } expected[] = {{WM_KEYDOWN, 0}, {WM_KEYDOWN, 2}, {WM_KEYUP, 6}, {WM_SYSKEYDOWN, 1}, {WM_SYSKEYUP, 7}};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].message, expected[i].message);
    EXPECT_EQ(keys[i].wParam, WPARAM{VK_RETURN});
    EXPECT_EQ(bits(keys[i]), expected[i].bits);
  }
}

// An activating ShowWindow tells the window procedure at once that it is
// active, as on Windows. Where the window manager keeps the keyboard
// elsewhere, no focus event comes (the window never had the focus), and the
// program must still hear that it is not active; where
// another window takes the focus, it hears it once; where the window keeps
// the focus, it hears nothing more.
TEST_F(Layer, AnActivationTheFocusDoesNotFollowIsTakenBack) {
  enum class Focus { kKept, kRefusedByTheWindowManager, kTakenByAnotherWindow };
  struct Case {
    const char* name;
    Focus focus;
    std::vector<WPARAM> queued;
  };
  const Case cases[] = {
      {"focus kept", Focus::kKept, {}},
      {"the window manager keeps the focus elsewhere", Focus::kRefusedByTheWindowManager, {WA_INACTIVE}},
      {"another window takes the focus", Focus::kTakenByAnotherWindow, {WA_INACTIVE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = CreatePlaced();
    const x11test::Target target = TargetOf(window);
    x11test::FocusTaker other(target);
    if (c.focus == Focus::kRefusedByTheWindowManager) {
      ASSERT_TRUE(other.Take());
      x11test::RefuseFocus(target);
    }
    const std::size_t mark = received.size();
    ShowWindow(window, SW_SHOWNORMAL);
    ASSERT_EQ(Since(mark, WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(Since(mark, WM_ACTIVATE)[0].wParam, WPARAM{WA_ACTIVE});
    if (c.focus == Focus::kTakenByAnotherWindow) {
      ASSERT_TRUE(other.Take());
    }
    // The program's loop, for a while.
    std::vector<WPARAM> queued;
    for (int i = 0; i < 150; ++i) {
      MSG msg;
      while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_ACTIVATE) queued.push_back(msg.wParam);
      }
      Sleep(10);
    }
    EXPECT_EQ(queued, c.queued);
    DefWindowProcA(window, WM_CLOSE, 0, 0);
  }
}

// Every X error the layer does not expect goes on to the handler before the
// layer's (Xlib's, which ends the program).
TEST_F(Layer, XErrorsGoOnToTheHandlerBefore) {
  using x11test::FailingRequest;
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  const x11test::Target target = TargetOf(window);
  struct Case {
    const char* name;
    FailingRequest request;
    int code;
    int requestCode;
  };
  const Case cases[] = {
      {"attributes of a gone window", FailingRequest::kWindowAttributes, x11test::kBadWindow,
       x11test::kGetWindowAttributes},
      {"geometry of a gone drawable", FailingRequest::kDrawableGeometry, x11test::kBadDrawable, x11test::kGetGeometry},
      {"position of a gone window", FailingRequest::kTranslateCoordinates, x11test::kBadWindow,
       x11test::kTranslateCoords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x11test::TakeErrors();
    x11test::MakeFailingRequest(target, c.request);
    const auto errors = x11test::TakeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].request, c.requestCode);
  }
}

// Around the layer's OpenGL calls every X error is the calls' own, as late as
// the answers to their requests; afterwards errors go on as before.
TEST_F(Layer, XErrorsOfGlCallsAreCaughtUntilAnsweredAndThenGoOnAgain) {
  using x11test::FailingRequest;
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  const x11test::Target target = TargetOf(window);
  struct Case {
    const char* name;
    FailingRequest request;
    const char* caught;  // in the description of the error
  };
  const Case cases[] = {
      {"answered inside", FailingRequest::kWindowAttributes, "BadWindow (invalid Window parameter) in request 3."},
      {"answered only at the end", FailingRequest::kMapUnanswered,
       "BadWindow (invalid Window parameter) in request 8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layer::GlCalls calls;
    x11test::MakeFailingRequest(target, c.request);
    EXPECT_NE(calls.Finish().find(c.caught), std::string::npos);
  }
  {
    layer::GlCalls outer;
    {
      layer::GlCalls inner;
      x11test::MakeFailingRequest(target, FailingRequest::kDrawableGeometry);
      EXPECT_NE(inner.Finish().find("BadDrawable"), std::string::npos);
    }
    EXPECT_EQ(outer.Finish(), "");
  }
  {
    layer::GlCalls nothing;
    EXPECT_EQ(nothing.Finish(), "");
  }
  EXPECT_TRUE(x11test::TakeErrors().empty());
  // The handlers before are back: the error goes on to the end of the chain.
  x11test::MakeFailingRequest(target, FailingRequest::kWindowAttributes);
  const auto errors = x11test::TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, x11test::kBadWindow);
  EXPECT_EQ(errors[0].request, x11test::kGetWindowAttributes);
}

TEST_F(Layer, OneQueueInOrderWithEscapeTranslatedAheadOfIt) {
  HWND window = CreatePlaced();
  PostMessageA(window, WM_CLOSE, 0, 0);
  PostQuitMessage(3);

  MSG key{};
  key.hwnd = window;
  key.message = WM_KEYDOWN;
  key.wParam = VK_RETURN;
  EXPECT_FALSE(TranslateMessage(&key));
  key.wParam = VK_ESCAPE;
  EXPECT_TRUE(TranslateMessage(&key));

  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, 0));  // PM_NOREMOVE: look only
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CHAR);
  EXPECT_EQ(msg.wParam, 27u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CLOSE);
  EXPECT_EQ(msg.hwnd, window);

  // The close request destroys the window, which is told so before the call
  // returns; then the handle is dead.
  DispatchMessageA(&msg);
  EXPECT_EQ(received.back().message, WM_DESTROY);
  EXPECT_EQ(GetDC(window), nullptr);
  EXPECT_FALSE(PostMessageA(window, WM_CLOSE, 0, 0));

  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Layer, PixelFormatAndContextAsThePlatformOffersThem) {
  HWND window = CreatePlaced();
  HDC dc = GetDC(window);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDC(reinterpret_cast<HWND>(static_cast<LONG_PTR>(999))), nullptr);

  PIXELFORMATDESCRIPTOR request{};
  request.nSize = sizeof(request);
  request.nVersion = 1;
  request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SUPPORT_COMPOSITION;
  request.iPixelType = PFD_TYPE_RGBA;
  request.cColorBits = 24;
  request.cDepthBits = 16;
  PIXELFORMATDESCRIPTOR colourIndex = request;
  colourIndex.iPixelType = 1;  // PFD_TYPE_COLORINDEX
  EXPECT_EQ(ChoosePixelFormat(dc, &colourIndex), 0);
  EXPECT_FALSE(SetPixelFormat(dc, 0, &request));

  EXPECT_EQ(wglCreateContext(dc), nullptr) << "no context before the pixel format is set";
  const int format = ChoosePixelFormat(dc, &request);
  ASSERT_TRUE(SetPixelFormat(dc, format, &request));
  HGLRC context = wglCreateContext(dc);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(layer::CurrentBackend().currentContext(), nullptr) << "creating a context must not make it current";
  ASSERT_TRUE(wglMakeCurrent(dc, context));

  GLint red = 0, green = 0, blue = 0, depth = 0;
  GLboolean doubleBuffered = GL_FALSE;
  glGetIntegerv(GL_RED_BITS, &red);
  glGetIntegerv(GL_GREEN_BITS, &green);
  glGetIntegerv(GL_BLUE_BITS, &blue);
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
  EXPECT_GE(red + green + blue, 24);
  EXPECT_GE(depth, 16);
  EXPECT_EQ(doubleBuffered, GL_TRUE);

  // Destroying the window leaves the context current, so that objects can
  // still be released, as the program's teardown does.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  DefWindowProcA(window, WM_CLOSE, 0, 0);
  EXPECT_NE(layer::CurrentBackend().currentContext(), nullptr);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_FALSE(SwapBuffers(dc));
  EXPECT_TRUE(wglMakeCurrent(dc, nullptr));
  EXPECT_TRUE(wglDeleteContext(context));
  EXPECT_FALSE(wglDeleteContext(context));
  EXPECT_EQ(ReleaseDC(window, dc), 0);
}

// An X error the display reports while a context is made fails
// wglCreateContext with that error as its cause, and the context it came
// with is deleted, not handed out: the driver's context creation is put
// through the seam with one that makes a failing request and returns a
// context all the same.
namespace madeWithError {
x11test::Target target{};
int made = 0;
int deleted = 0;
void* Create(layer::Window& /*window*/, std::string& /*error*/) {
  x11test::MakeFailingRequest(target, x11test::FailingRequest::kMapUnanswered);
  return &made;
}
void Delete(void* context) {
  if (context == &made) ++deleted;
}
}  // namespace madeWithError

TEST_F(Layer, AnXErrorWhileAContextIsMadeFailsItWithTheErrorAsTheCause) {
  HWND window = CreatePlaced();
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR request{};
  request.nSize = sizeof(request);
  request.nVersion = 1;
  request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  request.iPixelType = PFD_TYPE_RGBA;
  ASSERT_TRUE(SetPixelFormat(dc, ChoosePixelFormat(dc, &request), &request));
  madeWithError::target = TargetOf(window);
  madeWithError::deleted = 0;
  layer::Backend withError = layer::CurrentBackend();
  withError.createContext = madeWithError::Create;
  withError.deleteContext = madeWithError::Delete;
  const layer::Backend* real = layer::state.backend;
  layer::state.backend = &withError;
  layer::TakeFailureReason();
  HGLRC context = wglCreateContext(dc);
  layer::state.backend = real;
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(madeWithError::deleted, 1);
  const std::string reason = layer::TakeFailureReason();
  EXPECT_EQ(reason.rfind("OpenGL: Could not create GL context: BadWindow (invalid Window parameter) in request 8.", 0),
            0u)
      << reason;
  EXPECT_TRUE(x11test::TakeErrors().empty()) << "the error went on past the catch";
}

TEST_F(Layer, ClassesStayWhileTheirWindowsLive) {
  WNDCLASSEXA again{};
  again.cbSize = sizeof(again);
  again.lpfnWndProc = RecordingProc;
  again.hInstance = kInstance;
  again.lpszClassName = kClass;
  EXPECT_EQ(RegisterClassExA(&again), 0) << "already registered";
  HWND window = CreatePlaced();
  EXPECT_FALSE(UnregisterClassA(kClass, kInstance));
  DefWindowProcA(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(UnregisterClassA(kClass, nullptr)) << "another module's class";
  EXPECT_TRUE(UnregisterClassA(kClass, kInstance));
  EXPECT_EQ(CreateWindowExA(0, kClass, "", kStyle, 0, 0, 0, 0, nullptr, nullptr, kInstance, nullptr), nullptr);
}

// Run on a display without a window manager, where a stand-in leaves on the
// server, step by step, what window managers leave there. Each step changes
// the answer, and the layer must notice each change, as it must notice a
// window manager that starts after the program; once it knows the answer it
// asks the server no more.
class WithoutWindowManager : public Layer {};

TEST_F(WithoutWindowManager, EwmhCheckWantsTheCheckWindowToNameItselfAndSeesEachChange) {
  using Child = x11test::FakeWindowManager::Child;
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  const x11test::Target target = TargetOf(window);
  EXPECT_FALSE(layer::HasWindowManager());
  x11test::FakeWindowManager stand;
  struct Step {
    const char* name;
    std::function<void()> act;
    bool present;
  };
  const Step steps[] = {
      {"a window manager starts after the program", [&] { stand.Start(Child::kNamesItself); }, true},
      {"the root names a window without the property", [&] { stand.Start(Child::kHasNoProperty); }, false},
      {"a window manager takes over", [&] { stand.Start(Child::kNamesItself); }, true},
      {"the check window names another window", [&] { stand.Start(Child::kNamesAnother); }, false},
      {"a window manager takes over again", [&] { stand.Start(Child::kNamesItself); }, true},
      {"it crashes: the root names a window that is gone", [&] { stand.Crash(); }, false},
      {"a new window manager starts", [&] { stand.Start(Child::kNamesItself); }, true},
      {"it ends cleanly", [&] { stand.Stop(); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_TRUE(layer::Settle(2000, [&] { return layer::HasWindowManager() == step.present; }));
    const unsigned long next = x11test::NextRequestNumber(target);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layer::HasWindowManager(), step.present);
    EXPECT_EQ(x11test::NextRequestNumber(target), next) << "asked the server again";
  }
}

// A window that stays mapped inside a parent that is not, as under a frame a
// window manager has hidden: the layer hears of no change. The decorations
// asked for must follow every restyle, there and once it is back.
TEST_F(WithoutWindowManager, RestylingAWindowInsideAHiddenParentReturnsAndEveryFrameChangeTakes) {
  HWND window = Create();
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  const x11test::Target target = TargetOf(window);
  struct Step {
    const char* name;
    bool hidden;
    LONG style;
    int decorations;
  };
  const Step steps[] = {
      {"hidden, made a pop-up", true, kPopup, 0},
      {"hidden, given its frame back", true, static_cast<LONG>(kStyle), 1},
      {"hidden, made a pop-up again", true, kPopup, 0},
      {"back in view, given its frame back", false, static_cast<LONG>(kStyle), 1},
      {"back in view, made a pop-up", false, kPopup, 0},
      {"back in view, given its frame back again", false, static_cast<LONG>(kStyle), 1},
  };
  std::optional<x11test::Hider> hider;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.hidden && !hider) {
      hider.emplace(target);
      ASSERT_TRUE(hider->PutInsideHiddenParent());
      // The layer reads what there is to read: the window is still mapped.
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    if (!step.hidden) hider.reset();
    RestyleWithin(window, step.style, 10);
    EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), step.style);
    EXPECT_EQ(x11test::Decorations(target), step.decorations);
  }
}

// A window manager that never minimises (i3 has no iconic state; here a
// stand-in that names itself and does nothing): the window stays as it was,
// and nothing tells the program otherwise.
TEST_F(WithoutWindowManager, AMinimiseTheWindowManagerDoesNotCarryOutReportsNothing) {
  HWND window = CreatePlaced();
  x11test::FakeWindowManager stand;
  stand.Start(x11test::FakeWindowManager::Child::kNamesItself);
  ASSERT_TRUE(layer::Settle(2000, [&] { return layer::HasWindowManager(); }));
  ShowWindow(window, SW_SHOWNORMAL);
  const RECT before = ServerClient(window);
  const std::size_t mark = received.size();
  ShowWindow(window, SW_MINIMIZE);
  for (const Message& size : Since(mark, WM_SIZE)) EXPECT_NE(size.wParam, 1u) << "SIZE_MINIMIZED";
  for (const Message& activation : Since(mark, WM_ACTIVATE)) EXPECT_EQ(activation.wParam >> 16, 0u);
  EXPECT_FALSE(layer::FindWindow(window)->minimised);
  ExpectRect(ServerClient(window), before);
  // Shown again, it is the window it was, with nothing to restore.
  ShowWindow(window, SW_SHOWNORMAL);
  ExpectRect(ServerClient(window), before);
  stand.Stop();
}

TEST(Version, ReportsWindows8ForARecordOfTheRightSize) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExA(&version));
  EXPECT_EQ(version.dwMajorVersion, 6u);
  EXPECT_EQ(version.dwMinorVersion, 2u);
  EXPECT_EQ(version.dwPlatformId, 2u);
  version.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&version));
}

// Before the layer's display opens, so that the layer's handler passes on to
// the recorder.
class RecordXErrors : public ::testing::Environment {
 public:
  void SetUp() override { x11test::RecordErrors(); }
};
const auto* const recordXErrors = ::testing::AddGlobalTestEnvironment(new RecordXErrors);

class ShutDownAtExit : public ::testing::Environment {
 public:
  void TearDown() override { layer::ShutDown(); }
};
const auto* const shutDown = ::testing::AddGlobalTestEnvironment(new ShutDownAtExit);

}  // namespace
