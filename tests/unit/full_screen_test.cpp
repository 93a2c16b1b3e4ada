// Alt+Enter: the toggle's steps in both directions, what the window procedure
// does with system keys, and the minimising of a deactivated full-screen window.
#include "tests/unit/test_support.h"

namespace {

// Drives ToggleFullScreen and MainWindowProc against a fake window system that logs calls, holds
// the window's styles and rectangle, and can deliver messages in the middle of a call. kEnter and
// kLeave are the expected logs of the two directions. Entering saves the styles and rectangle in
// appState and leaving reads them back, so the leaving tests toggle twice. The later tables send
// key and activation messages straight to the procedure and check the log and appState afterwards.
const Lines kEnter = {
    "GetWindowLongA(window, -20)",
    "GetWindowLongA(window, -16)",
    "GetWindowRect(window)",
    "SetWindowLongA(window, -20, 0x0)",
    "SetWindowLongA(window, -16, 0x86000000)",
    "SetWindowPos(window, topmost, 0, 0, 0, 0, 0x63)",
    "GetSystemMetrics(0)",
    "GetSystemMetrics(1)",
    "SetWindowPos(window, topmost, 0, 0, 1366, 768, 0x40)",
};

// Back to the window of GivenMainWindow: outer 338, 166 to 1027, 579.
const Lines kLeave = {
    "SetWindowLongA(window, -20, 0x300)",
    "SetWindowLongA(window, -16, 0x6ca0000)",
    "SetWindowPos(window, notopmost, 0, 0, 0, 0, 0x63)",
    "SetWindowPos(window, notopmost, 338, 166, 689, 413, 0x40)",
};

// Starts each test with a windowed main window in place. The first toggle's whole log is compared
// with kEnter, so the set-up must leave no lines of its own there.
class ToggleTest : public FakeTest {
 protected:
  void SetUp() override {
    FakeTest::SetUp();
    GivenMainWindow();
  }
};

TEST_F(ToggleTest, FirstToggleEntersFullScreenSavingTheWindowedState) {
  ToggleFullScreen();
  // The order protects the saved values below: both styles and the rectangle are read before the
  // first SetWindowLongA changes the window.
  EXPECT_EQ(fake::state.log, kEnter);
  EXPECT_TRUE(appState.isFullScreen);
  EXPECT_EQ(appState.savedExStyle, 0x300);
  EXPECT_EQ(appState.savedStyle, 0x06CA0000);
  EXPECT_EQ(appState.savedWindowRect.left, 338);
  EXPECT_EQ(appState.savedWindowRect.top, 166);
  EXPECT_EQ(appState.savedWindowRect.right, 1027);
  EXPECT_EQ(appState.savedWindowRect.bottom, 579);
  // Without a size message from the placement, the toggle's own value stands.
  EXPECT_EQ(appState.clientWidth, 1366);
  // The same 1366 x 768 that the last call of kEnter asks for.
  EXPECT_EQ(appState.clientHeight, 768);
}

TEST_F(ToggleTest, SecondToggleRestoresTheSavedStylesAndRectangle) {
  ToggleFullScreen();
  // Without this the log would still begin with the lines of kEnter.
  fake::state.log.clear();
  ToggleFullScreen();
  EXPECT_EQ(fake::state.log, kLeave);
  EXPECT_FALSE(appState.isFullScreen);
  // Read from the fake window, not from appState, so the saved styles must really have been
  // written back.
  EXPECT_EQ(fake::state.style, 0x06CA0000);
  EXPECT_EQ(fake::state.exStyle, 0x300);
  // The outer size, frame included, when no size message corrects it.
  EXPECT_EQ(appState.clientWidth, 689);
  // From the saved rectangle: 1027 - 338 = 689 and 579 - 166 = 413.
  EXPECT_EQ(appState.clientHeight, 413);
}

// Pins down when the toggle writes clientWidth and clientHeight. On entering, 11 x 22 arrives
// first, the toggle replaces it with its own size, and the placement's message then leaves 1360 x
// 760. Writing any later would lose the size reported by the placement.
TEST_F(ToggleTest, SizeIsWrittenBetweenTheFrameCallAndThePlacementCall) {
  // Size messages of the frame calls (1st and 3rd) are overwritten by the
  // toggle; those of the placements (2nd and 4th) overwrite it in turn.
  fake::state.script.sentDuring = {{"SetWindowPos#1", {{WM_SIZE, 0, fake::SizeParam(11, 22)}}},
                                   {"SetWindowPos#2", {{WM_SIZE, 0, fake::SizeParam(1360, 760)}}},
                                   {"SetWindowPos#3", {{WM_SIZE, 0, fake::SizeParam(33, 44)}}},
                                   {"SetWindowPos#4", {{WM_SIZE, 0, fake::SizeParam(683, 384)}}}};
  ToggleFullScreen();
  // The placement still asks for 1366 x 768, unaffected by the 11 x 22 received just before.
  EXPECT_EQ(fake::Calls({"SetWindowPos"}).back(), kEnter.back());
  EXPECT_EQ(appState.clientWidth, 1360);
  EXPECT_EQ(appState.clientHeight, 760);

  ToggleFullScreen();
  EXPECT_EQ(fake::Calls({"SetWindowPos"}).back(), kLeave.back());
  EXPECT_EQ(appState.clientWidth, 683);
  EXPECT_EQ(appState.clientHeight, 384);
}

TEST_F(ToggleTest, MessagesSentDuringTheToggleAlreadySeeTheNewState) {
  // A deactivation delivered inside the first call of each branch.
  fake::state.script.sentDuring = {{"GetWindowLongA#1", {{WM_ACTIVATE, WA_INACTIVE, 0}}},
                                   {"SetWindowLongA#3", {{WM_ACTIVATE, WA_INACTIVE, 0}}}};
  // isFullScreen must be set before the first call: the deactivation arriving inside
  // GetWindowLongA minimises only if the flag is already true.
  ToggleFullScreen();
  EXPECT_EQ(fake::Calls({"ShowWindow"}), Lines{"ShowWindow(window, 6)"});
  // Entering used up SetWindowLongA calls 1 and 2, so number 3 is the first call of leaving. The
  // flag is already false by then, and the count of ShowWindow lines stays at 1.
  ToggleFullScreen();
  EXPECT_EQ(fake::Calls({"ShowWindow"}).size(), 1u) << "leaving: already windowed, so not minimised";
}

TEST_F(ToggleTest, FlipsAndRunsEveryStepEvenWhenEveryCallFails) {
  fake::state.script.windowCallsFail = true;
  ToggleFullScreen();
  EXPECT_TRUE(appState.isFullScreen);
  EXPECT_EQ(fake::state.log, kEnter);
  fake::state.log.clear();
  ToggleFullScreen();
  EXPECT_FALSE(appState.isFullScreen);
  // Only the number of steps is compared, because the values written back were saved while the
  // calls were failing.
  EXPECT_EQ(fake::state.log.size(), kLeave.size());
}

// An even number of toggles is ten round trips; a rectangle or style that changed a little on each
// trip would show up here.
TEST_F(ToggleTest, TwentyTogglesEndWhereTheyBegan) {
  for (int i = 0; i < 20; ++i) ToggleFullScreen();
  EXPECT_FALSE(appState.isFullScreen);
  EXPECT_EQ(fake::state.windowRect.left, 338);
  EXPECT_EQ(fake::state.windowRect.top, 166);
  EXPECT_EQ(fake::state.windowRect.right, 1027);
  EXPECT_EQ(fake::state.windowRect.bottom, 579);
  EXPECT_EQ(fake::state.style, 0x06CA0000);
  EXPECT_EQ(fake::state.exStyle, 0x300);
}

// ---- The window procedure's system keys ----------------------------------

struct Key {
  const char* name;
  UINT message;
  WPARAM wParam;
  bool toggles;
};

class SystemKeyTest : public ToggleTest, public ::testing::WithParamInterface<Key> {};

TEST_P(SystemKeyTest, OnlyAltEnterToggles) {
  const Key& key = GetParam();
  const LPARAM lParam = 0x201C0001;  // Alt held; the procedure does not look at it
  // The toggle does not swallow the key: the message still reaches DefWindowProcA, whose result is
  // returned.
  EXPECT_EQ(MainWindowProc(fake::kWindow, key.message, key.wParam, lParam), fake::kDefaultResult);
  EXPECT_EQ(appState.isFullScreen, key.toggles);
  // One toggle makes two SetWindowPos calls in either direction, one for the frame and one for the
  // placement.
  EXPECT_EQ(fake::Calls({"SetWindowPos"}).size(), key.toggles ? 2u : 0u);
  // Being last in the log shows that the default handling comes after the toggle, with both
  // parameters passed on unchanged.
  EXPECT_EQ(fake::state.log.back(), "DefWindowProcA(window, " +
                                        std::string(key.message == WM_SYSKEYDOWN ? "WM_SYSKEYDOWN" : "WM_KEYDOWN") +
                                        ", " +
                                        (key.wParam == VK_RETURN ? "0xd"
                                         : key.wParam == 'A'     ? "0x41"
                                                                 : "0x1000d") +
                                        ", 0x201c0001)");
}

// The last row has 0xd, the value of VK_RETURN, in its low 16 bits and one more bit above them.
// Comparing only the low word would toggle there.
INSTANTIATE_TEST_SUITE_P(Keys, SystemKeyTest,
                         ::testing::Values(Key{"AltEnter", WM_SYSKEYDOWN, VK_RETURN, true},
                                           Key{"EnterWithoutAlt", WM_KEYDOWN, VK_RETURN, false},
                                           Key{"AltWithAnotherKey", WM_SYSKEYDOWN, 'A', false},
                                           Key{"WholeKeyParameterCounts", WM_SYSKEYDOWN, 0x1000D, false}),
                         ByName());

// Three key messages enter, leave and enter again, so the window ends in full screen after 3 x 2 =
// 6 SetWindowPos calls.
TEST_F(ToggleTest, EveryAutoRepeatTogglesOnceMore) {
  for (int i = 0; i < 3; ++i) MainWindowProc(fake::kWindow, WM_SYSKEYDOWN, VK_RETURN, 0x601C0001);  // repeat bit set
  EXPECT_TRUE(appState.isFullScreen);
  EXPECT_EQ(fake::Calls({"SetWindowPos"}).size(), 6u);
}

// ---- Deactivation ---------------------------------------------------------

struct Deactivation {
  const char* name;
  bool fullScreen;
  WPARAM wParam;
  Lines calls;
  bool focusAfter;
};

class DeactivationTest : public ToggleTest, public ::testing::WithParamInterface<Deactivation> {};

// Focus has to be cleared after ShowWindow returns. The activation nested in that call sets
// hasFocus, so clearing it earlier would leave it true in the full-screen row.
TEST_P(DeactivationTest, MinimisesOnlyAFullScreenWindowThenClearsFocus) {
  const Deactivation& row = GetParam();
  appState.isFullScreen = row.fullScreen;
  appState.hasFocus = true;
  // A nested activation inside the minimise must not leave focus set.
  fake::state.script.sentDuring["ShowWindow"] = {{WM_ACTIVATE, WA_ACTIVE, 0}};
  // Sent to the other window on purpose: the expected ShowWindow line names it, so the procedure
  // must minimise the window it was called for.
  MainWindowProc(fake::kOtherWindow, WM_ACTIVATE, row.wParam, 0);
  // The nested message goes to the main window and finishes first, which is why its DefWindowProcA
  // line precedes the outer one.
  EXPECT_EQ(fake::Calls({"ShowWindow", "DefWindowProcA"}), row.calls);
  EXPECT_EQ(appState.hasFocus, row.focusAfter);
  // Minimising is not a toggle: the flag keeps its value, so the next Alt+Enter still takes the
  // leaving branch.
  EXPECT_EQ(appState.isFullScreen, row.fullScreen);
}

// WM_ACTIVATE carries the activation state in the low word and the minimised flag in the high
// word. 0x10000 is thus a deactivation of a minimised window, but the whole value is not
// WA_INACTIVE: nothing is minimised and hasFocus ends true. Where ShowWindow is not called, the
// nested activation is never sent, leaving one DefWindowProcA line.
INSTANTIATE_TEST_SUITE_P(
    States, DeactivationTest,
    ::testing::Values(
        Deactivation{"FullScreen",
                     true,
                     WA_INACTIVE,
                     {"ShowWindow(other, 6)", "DefWindowProcA(window, WM_ACTIVATE, 0x1, 0x0)",
                      "DefWindowProcA(other, WM_ACTIVATE, 0x0, 0x0)"},
                     false},
        Deactivation{"Windowed", false, WA_INACTIVE, {"DefWindowProcA(other, WM_ACTIVATE, 0x0, 0x0)"}, false},
        Deactivation{
            "FullScreenAlreadyMinimised", true, 0x10000, {"DefWindowProcA(other, WM_ACTIVATE, 0x10000, 0x0)"}, true}),
    ByName());

}  // namespace
