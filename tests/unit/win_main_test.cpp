// The program's entry: GDI+ lifetime, the window class, start-up, the main
// loop and every way out of it.
#include "tests/unit/test_support.h"

namespace {

// Runs WinMain from GDI+ start-up to shutdown on the fake and reads the order of events from its
// log. Messages are either posted before the run or listed in script.arrivals, whose inner lists
// reach the queue one at a time, each after a frame or a wait. The loop draws only with focus,
// which is why most loop tests first arrange an activation during ShowWindow. A run ends when the
// loop takes WM_QUIT, so each script that gets past start-up has to lead to one, often through
// Escape and WM_CLOSE. The last tests call StartUp directly.
constexpr UINT kPing = 0x0401;  // a message of the program's own, posted to the window
// WinMain's result for a start that failed; ExitTest also uses it to pick the rows in which the
// window must stay unshown.
constexpr int kStartUpFailed = 1;

// Shown with focus, as a normal start gives it.
void ActivatedWhenShown() { fake::state.script.sentDuring["ShowWindow"] = {{WM_ACTIVATE, WA_ACTIVE, 0}}; }

class WinMainTest : public FakeTest {
 protected:
  void SetUp() override {
    FakeTest::SetUp();
    // Start-up fails without a picture, so every test gets a small one and a row that wants the
    // failure removes it again.
    fake::state.script.picture = fake::MakePicture(2, 2, [](int, int) { return std::array<BYTE, 4>{1, 2, 3, 255}; });
  }

  static int Run() {
    // WinMain takes a pointer to writable characters, which a string literal cannot supply.
    char commandLine[] = "ignored";
    return WinMain(fake::kInstance, nullptr, commandLine, SW_SHOWNORMAL);
  }
};

TEST_F(WinMainTest, RegistersTheClassRecord) {
  // Failing right after registration ends WinMain before start-up and the loop, so no messages
  // need scripting.
  fake::state.script.createWindowFails = true;
  Run();
  ASSERT_TRUE(fake::state.registeredClass.has_value());
  const WNDCLASSEXA& record = *fake::state.registeredClass;
  EXPECT_EQ(record.cbSize, sizeof(WNDCLASSEXA));
  // Redraw on height change (0x1) and on width change (0x2), plus a device context of the window's
  // own (0x20), which lets the context taken at start-up be kept for the whole run.
  EXPECT_EQ(record.style, 0x23u);
  EXPECT_EQ(record.lpfnWndProc, &MainWindowProc);
  EXPECT_EQ(record.cbClsExtra, 0);
  EXPECT_EQ(record.cbWndExtra, 0);
  EXPECT_EQ(record.hInstance, fake::kInstance);
  EXPECT_EQ(record.hIcon, fake::kIcon);
  EXPECT_EQ(record.hCursor, fake::kCursor);
  EXPECT_EQ(record.hbrBackground, nullptr);
  EXPECT_EQ(record.lpszMenuName, nullptr);
  EXPECT_STREQ(record.lpszClassName, "GLWindowClass");
  EXPECT_EQ(record.hIconSm, nullptr);
  EXPECT_EQ(appState.instance, fake::kInstance);
  EXPECT_EQ(fake::state.log[0],
            "GdiplusStartup(version 1, callback null, suppress thread 0, suppress codecs 0, output null)");
  // A null instance asks for the system's own icon and cursor; the standard application icon and
  // the arrow share the number 32512.
  EXPECT_EQ(fake::Calls({"LoadIconA", "LoadCursorA", "RegisterClassExA"}),
            (Lines{"LoadIconA(null, #32512)", "LoadCursorA(null, #32512)", "RegisterClassExA(\"GLWindowClass\")"}));
}

TEST_F(WinMainTest, RunsStartUpOnTheHiddenWindowThenShowsItWithTheGivenShowState) {
  ActivatedWhenShown();
  // Escape arrives once the window is up and ends the loop.
  fake::state.script.arrivals = {{{WM_CHAR, 27, 0}}};
  char commandLine[] = "";
  WinMain(fake::kInstance, nullptr, commandLine, SW_MINIMIZE);
  EXPECT_EQ(appState.window, fake::kWindow);
  const Lines order = fake::Calls({"CreateWindowExA", "GetDC", "gluBuild2DMipmaps", "ShowWindow", "UpdateWindow"});
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[1], "GetDC(window)");
  // Only the 17 characters of the function name are compared, as the arguments belong to the
  // texture tests.
  EXPECT_EQ(order[2].substr(0, 17), "gluBuild2DMipmaps");
  EXPECT_EQ(order[3], "ShowWindow(window, 6)");
  EXPECT_EQ(order[4], "UpdateWindow(window)");
}

// ---- Every way out of WinMain -------------------------------------------

struct Exit {
  const char* name;
  void (*script)();
  // Either kStartUpFailed or the code carried by the quit message.
  int result;
  Lines tail;  // the calls from the failure (or from the quit message) on
};

class ExitTest : public WinMainTest, public ::testing::WithParamInterface<Exit> {};

TEST_P(ExitTest, ReleasesWhatWasMadeAndShutsGdiplusDownLast) {
  GetParam().script();
  EXPECT_EQ(Run(), GetParam().result);
  // Takes as many lines from the end of the log as the row lists. Matching at the very end is what
  // proves that nothing follows GdiplusShutdown.
  const Lines tail(fake::state.log.end() - static_cast<std::ptrdiff_t>(GetParam().tail.size()), fake::state.log.end());
  EXPECT_EQ(tail, GetParam().tail);
  EXPECT_FALSE(fake::state.overran);
  if (GetParam().result == kStartUpFailed) {
    EXPECT_TRUE(fake::Calls({"ShowWindow"}).empty()) << "a failed start must never show the window";
  }
}

// The tails grow with what had been made. Failures before StartUp go straight from the failed call
// to GdiplusShutdown. Without a device context only the class is left to unregister, while a
// missing picture leaves both contexts to free but no texture, so no glDeleteTextures line. The
// message box comes before any release. After a full start everything goes, texture first.
const Exit kExits[] = {
    {"ClassRegistrationFailed",
     [] { fake::state.script.registerClassFails = true; },
     kStartUpFailed,
     {"RegisterClassExA(\"GLWindowClass\")", "GdiplusShutdown(0x6d1)"}},
    {"WindowCreationFailed",
     [] { fake::state.script.createWindowFails = true; },
     kStartUpFailed,
     {"RegisterClassExA(\"GLWindowClass\")",
      "CreateWindowExA(0x300, \"GLWindowClass\", \"OpenGL and GDI+\", 0x6ca0000, 0, 0, 0, 0, null, null, instance, "
      "null)",
      "GdiplusShutdown(0x6d1)"}},
    {"StartUpFailedWithoutADeviceContext",
     [] { fake::state.script.getDCFails = true; },
     kStartUpFailed,
     {"GetDC(window)", "MessageBoxA(null, \"Application initialization failed!\n\nGetDC() failed.\", \"Error\", 0x10)",
      "UnregisterClassA(\"GLWindowClass\", instance)", "GdiplusShutdown(0x6d1)"}},
    {"StartUpFailedOnThePicture",
     [] { fake::state.script.picture.reset(); },
     kStartUpFailed,
     {"MessageBoxA(null, \"Application initialization failed!\n\nFailed to load texture.\", \"Error\", 0x10)",
      "wglMakeCurrent(dc, null)", "wglDeleteContext(rc)", "ReleaseDC(window, dc)",
      "UnregisterClassA(\"GLWindowClass\", instance)", "GdiplusShutdown(0x6d1)"}},
    {"QuitMessageOfTheCloseButton",
     [] {
       ActivatedWhenShown();
       // Default handling destroys the window, WM_DESTROY posts quit code 0, and the next
       // PeekMessageA takes that message out of the queue.
       fake::state.script.arrivals = {{{WM_CLOSE, 0, 0}}};
     },
     0,
     {"DefWindowProcA(window, WM_CLOSE, 0x0, 0x0)", "PostQuitMessage(0)", "PeekMessageA(null, 0, 0, 1)",
      "glDeleteTextures(1, 7)", "wglMakeCurrent(dc, null)", "wglDeleteContext(rc)", "ReleaseDC(window, dc)",
      "UnregisterClassA(\"GLWindowClass\", instance)", "GdiplusShutdown(0x6d1)"}},
    {"QuitMessageWithAnotherCode",
     [] {
       ActivatedWhenShown();
       // Queued directly, with no window destroyed, to show that the result is the quit message's
       // wParam and not a fixed 0.
       fake::state.script.arrivals = {{{WM_QUIT, 42, 0}}};
     },
     42,
     {"PeekMessageA(null, 0, 0, 1)", "glDeleteTextures(1, 7)", "wglMakeCurrent(dc, null)", "wglDeleteContext(rc)",
      "ReleaseDC(window, dc)", "UnregisterClassA(\"GLWindowClass\", instance)", "GdiplusShutdown(0x6d1)"}},
};

INSTANTIATE_TEST_SUITE_P(Exits, ExitTest, ::testing::ValuesIn(kExits), ByName());

// ---- The main loop ------------------------------------------------------

TEST_F(WinMainTest, DrainsTheWholeQueueBeforeEachFrame) {
  ActivatedWhenShown();
  // These two are waiting before WinMain even starts, so both must be dispatched ahead of the
  // first frame.
  fake::Post({kPing, 1, 0});
  fake::Post({kPing, 2, 0});
  fake::state.script.arrivals = {{{kPing, 3, 0}, {kPing, 4, 0}}, {{WM_CHAR, 27, 0}}};
  EXPECT_EQ(Run(), 0);
  // Pings 1 and 2, a frame, pings 3 and 4, a frame, then Escape and the WM_CLOSE it posts. There
  // is no third frame, because the close and the quit are taken in the same drain.
  EXPECT_EQ(fake::Calls({"DispatchMessageA", "glViewport", "SwapBuffers"}),
            (Lines{"DispatchMessageA(0x401, 0x1, 0x0)", "DispatchMessageA(0x401, 0x2, 0x0)",
                   "glViewport(0, 0, 683, 384)", "SwapBuffers(dc)", "DispatchMessageA(0x401, 0x3, 0x0)",
                   "DispatchMessageA(0x401, 0x4, 0x0)", "glViewport(0, 0, 683, 384)", "SwapBuffers(dc)",
                   "DispatchMessageA(WM_CHAR, 0x1b, 0x0)", "DispatchMessageA(WM_CLOSE, 0x0, 0x0)"}));
  EXPECT_TRUE(fake::Calls({"WaitMessage"}).empty());
}

TEST_F(WinMainTest, DrainsABurstOfAThousandMessagesBeforeTheNextFrame) {
  ActivatedWhenShown();
  std::vector<fake::Message> burst;
  for (WPARAM i = 0; i < 1000; ++i) burst.push_back({kPing, i, 0});
  fake::state.script.arrivals = {burst, {{WM_CHAR, 27, 0}}};
  EXPECT_EQ(Run(), 0);
  const Lines calls = fake::Calls({"DispatchMessageA", "glViewport"});
  // 1000 pings, two frames, WM_CHAR and WM_CLOSE. The first frame is entry 0 and ping 0 is entry
  // 1, so entry 1000 is ping 999 (0x3e7) and the second frame comes directly after it.
  ASSERT_EQ(calls.size(), 1004u);
  EXPECT_EQ(calls[0], "glViewport(0, 0, 683, 384)");
  EXPECT_EQ(calls[1000], "DispatchMessageA(0x401, 0x3e7, 0x0)");
  EXPECT_EQ(calls[1001], "glViewport(0, 0, 683, 384)");
}

TEST_F(WinMainTest, QuitInMidQueueEndsAtOnceAndLeavesTheRestQueued) {
  ActivatedWhenShown();
  fake::state.script.arrivals = {{{kPing, 1, 0}, {WM_QUIT, 3, 0}, {kPing, 2, 0}}};
  EXPECT_EQ(Run(), 3);
  // The quit message itself is neither translated nor dispatched.
  EXPECT_EQ(fake::Calls({"TranslateMessage", "DispatchMessageA"}),
            (Lines{"TranslateMessage(0x401, 0x1, 0x0)", "DispatchMessageA(0x401, 0x1, 0x0)"}));
  ASSERT_EQ(fake::state.queue.size(), 1u);
  EXPECT_EQ(fake::state.queue.front().wParam, 2u);
  // The single frame is the one drawn before the batch arrived.
  EXPECT_EQ(fake::Calls({"glViewport"}).size(), 1u) << "no frame after the quit message";
}

TEST_F(WinMainTest, WaitsInsteadOfDrawingWhileUnfocused) {
  // Shown without activation; focus comes and goes by messages.
  fake::state.script.arrivals = {
      {{WM_ACTIVATE, WA_ACTIVE, 0}}, {{WM_ACTIVATE, WA_INACTIVE, 0}}, {{kPing, 0, 0}}, {{WM_CHAR, 27, 0}}};
  EXPECT_EQ(Run(), 0);
  // The window starts unfocused, so the loop waits. Activation brings one frame, deactivation
  // brings back the waiting, and the ping wakes the loop without causing a frame.
  EXPECT_EQ(fake::Calls({"WaitMessage", "SwapBuffers", "DispatchMessageA"}),
            (Lines{"WaitMessage()", "DispatchMessageA(WM_ACTIVATE, 0x1, 0x0)", "SwapBuffers(dc)",
                   "DispatchMessageA(WM_ACTIVATE, 0x0, 0x0)", "WaitMessage()", "DispatchMessageA(0x401, 0x0, 0x0)",
                   "WaitMessage()", "DispatchMessageA(WM_CHAR, 0x1b, 0x0)", "DispatchMessageA(WM_CLOSE, 0x0, 0x0)"}));
  EXPECT_EQ(fake::Calls({"glViewport"}).size(), 1u);
}

TEST_F(WinMainTest, EscapeClosesAfterWhatWasAlreadyQueued) {
  ActivatedWhenShown();
  // The key press is translated into the Escape character, whose close
  // request is posted behind the message already waiting.
  fake::state.script.arrivals = {{{WM_KEYDOWN, VK_ESCAPE, 0x10001}, {kPing, 7, 0}}};
  EXPECT_EQ(Run(), 0);
  // The translated character is handled before ping 7, but the WM_CLOSE it posts joins the back of
  // the queue, so the ping is still dispatched before the window closes.
  EXPECT_EQ(fake::Calls({"DispatchMessageA", "PostMessageA", "PostQuitMessage"}),
            (Lines{"DispatchMessageA(WM_KEYDOWN, 0x1b, 0x10001)", "DispatchMessageA(WM_CHAR, 0x1b, 0x10001)",
                   "PostMessageA(window, WM_CLOSE, 0x0, 0x0)", "DispatchMessageA(0x401, 0x7, 0x0)",
                   "DispatchMessageA(WM_CLOSE, 0x0, 0x0)", "PostQuitMessage(0)"}));
}

// ---- Start-up ------------------------------------------------------------

class StartUpTest : public FakeTest {};

TEST_F(StartUpTest, SucceedsWithoutABoxWhenContextAndPictureAreThere) {
  // StartUp is called without WinMain here, so the window whose device context it asks for has to
  // be put in place first.
  GivenMainWindow();
  fake::state.script.picture = fake::MakePicture(1, 1, [](int, int) { return std::array<BYTE, 4>{0, 0, 0, 255}; });
  EXPECT_TRUE(StartUp());
  EXPECT_TRUE(fake::Calls({"MessageBoxA"}).empty());
  EXPECT_EQ(appState.texture, fake::kTextureName);
}

// LoadTexture lets std::bad_alloc through, and that is not a std::runtime_error, so StartUp has to
// catch more than the errors InitOpenGL raises. The box shows what() unchanged, and that wording
// comes from the standard library in use.
TEST_F(StartUpTest, ReportsAnOutOfMemoryDuringTheLoadLikeAnyStartUpError) {
  GivenMainWindow();
  fake::state.script.picture = fake::MakePicture(1, 1, [](int, int) { return std::array<BYTE, 4>{0, 0, 0, 255}; });
  fake::state.script.failAllocationAfterBitmap = true;
  EXPECT_FALSE(StartUp());
  EXPECT_EQ(fake::Calls({"MessageBoxA"}),
            Lines{"MessageBoxA(null, \"Application initialization failed!\n\nstd::bad_alloc\", \"Error\", 0x10)"});
}

}  // namespace
