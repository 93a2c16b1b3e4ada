// The main window's creation and placement, and the message table of its
// window procedure.
#include "tests/unit/test_support.h"

namespace {

// Checks CreateMainWindow and MainWindowProc through the fake's log and the size and focus kept in
// appState. The creation tests pass in a class record holding just the name and instance, then
// follow the sequence from creating an unplaced window, through measuring the screen and adding
// the frame, to moving it and reading back the client size. The procedure tests skip creation:
// GivenMainWindow puts the finished window in place and each table row sends one message straight
// to the procedure.
WNDCLASSEXA RegisteredClass() {
  WNDCLASSEXA windowClass{};
  windowClass.lpszClassName = "GLWindowClass";
  windowClass.hInstance = fake::kInstance;
  return windowClass;
}

class CreateMainWindowTest : public FakeTest {};

TEST_F(CreateMainWindowTest, CreatesTheHiddenCaptionedWindowOfTheClass) {
  EXPECT_EQ(CreateMainWindow(RegisteredClass()), fake::kWindow);
  // Style 0x6ca0000 lacks the visible bit (0x10000000), which keeps the window hidden. Position
  // and size are all zero here because MoveWindow sets them later.
  EXPECT_EQ(fake::Calls({"CreateWindowExA"}),
            Lines{"CreateWindowExA(0x300, \"GLWindowClass\", \"OpenGL and GDI+\", 0x6ca0000, 0, 0, 0, 0, null, null, "
                  "instance, null)"});
}

struct Placement {
  int screenWidth, screenHeight;
  // The expected calls in order: the screen is measured first, the frame added next, and the
  // client area read only after the move.
  Lines calls;
};

class PlacementTest : public CreateMainWindowTest, public ::testing::WithParamInterface<Placement> {};

// The drawing area takes the centred half-screen place; the fake's frame is
// 3 pixels at the sides and bottom and 26 at the top.
TEST_P(PlacementTest, PutsTheDrawingAreaInTheCentredHalfOfTheScreen) {
  fake::state.script.screenWidth = GetParam().screenWidth;
  fake::state.script.screenHeight = GetParam().screenHeight;
  CreateMainWindow(RegisteredClass());
  EXPECT_EQ(fake::Calls({"GetSystemMetrics", "SetRect", "AdjustWindowRectEx", "MoveWindow", "GetClientRect"}),
            GetParam().calls);
}

// The margin is half of what the halved size leaves over, not a quarter of the screen. At height
// 767 the half is 383, leaving 384 and so a top margin of 192, where 767 / 4 would give 191. The
// frame is then added: for 1366 x 768 the area 341, 192 to 1024, 576 moves out to 338, 166, and
// its 683 x 384 grows by 3 + 3 and 26 + 3 to 689 x 413.
INSTANTIATE_TEST_SUITE_P(Screens, PlacementTest,
                         ::testing::Values(
                             // The odd pixel of the horizontal margin falls on the right.
                             Placement{1366,
                                       768,
                                       {"GetSystemMetrics(0)", "GetSystemMetrics(1)", "SetRect(341, 192, 1024, 576)",
                                        "AdjustWindowRectEx(341, 192, 1024, 576, 0x6ca0000, 0, 0x300)",
                                        "MoveWindow(window, 338, 166, 689, 413, 1)", "GetClientRect(window)"}},
                             Placement{1920,
                                       1080,
                                       {"GetSystemMetrics(0)", "GetSystemMetrics(1)", "SetRect(480, 270, 1440, 810)",
                                        "AdjustWindowRectEx(480, 270, 1440, 810, 0x6ca0000, 0, 0x300)",
                                        "MoveWindow(window, 477, 244, 966, 569, 1)", "GetClientRect(window)"}},
                             Placement{1365,
                                       767,
                                       {"GetSystemMetrics(0)", "GetSystemMetrics(1)", "SetRect(341, 192, 1023, 575)",
                                        "AdjustWindowRectEx(341, 192, 1023, 575, 0x6ca0000, 0, 0x300)",
                                        "MoveWindow(window, 338, 166, 688, 412, 1)", "GetClientRect(window)"}}));

TEST_F(CreateMainWindowTest, TakesTheSizeOfTheClientRectangleTheWindowReallyHas) {
  // The size message of the move is overwritten from the client rectangle.
  fake::state.script.sentDuring["MoveWindow"] = {{WM_SIZE, 0, fake::SizeParam(11, 22)}};
  CreateMainWindow(RegisteredClass());
  // No screen size is scripted here, so these are the halves of the fake's default screen.
  EXPECT_EQ(appState.clientWidth, 683);
  EXPECT_EQ(appState.clientHeight, 384);
}

TEST_F(CreateMainWindowTest, ReturnsNullAtOnceWhenTheWindowCannotBeCreated) {
  fake::state.script.createWindowFails = true;
  EXPECT_EQ(CreateMainWindow(RegisteredClass()), nullptr);
  // The failed creation is the only call logged: nothing is measured, moved or read from a window
  // that does not exist.
  EXPECT_EQ(fake::state.log.size(), 1u);
  EXPECT_EQ(appState.clientWidth, 0);
}

// ---- The window procedure --------------------------------------------------

struct Row {
  const char* name;
  // The handle the message is addressed to, which may differ from the one in appState.window.
  HWND window;
  UINT message;
  // For WM_ACTIVATE the low word is the activation state and the high word is non-zero while the
  // window is minimised, so 0x10001 means active but minimised.
  WPARAM wParam;
  // For WM_SIZE the low word is the width and the high word the height: 800 x 600 is logged as
  // 0x2580320, with 0x258 = 600 and 0x320 = 800.
  LPARAM lParam;
  bool focusBefore;
  bool focusAfter;
  int widthAfter, heightAfter;  // the drawing area starts as 683 x 384
  Lines calls;
  // Rows that leave this out expect the default handler's own result to be passed back; the
  // WM_DESTROY row overrides it with 0.
  LRESULT result = fake::kDefaultResult;
};

class MessageTableTest : public FakeTest, public ::testing::WithParamInterface<Row> {};

TEST_P(MessageTableTest, HandlesTheMessage) {
  const Row& row = GetParam();
  GivenMainWindow();
  appState.hasFocus = row.focusBefore;

  EXPECT_EQ(MainWindowProc(row.window, row.message, row.wParam, row.lParam), row.result);
  // The whole log is compared, so a message passed to default handling twice, or not at all, fails
  // the row.
  EXPECT_EQ(fake::state.log, row.calls);
  EXPECT_EQ(appState.hasFocus, row.focusAfter);
  EXPECT_EQ(appState.clientWidth, row.widthAfter);
  EXPECT_EQ(appState.clientHeight, row.heightAfter);
}

// Apart from WM_DESTROY, every row also reaches DefWindowProcA, even when the procedure has acted
// on the message. Activation is matched on the full wParam: a minimised window's 0x10000 and
// 0x10001 equal none of the three known states, and focus stays as it was. Escape acts as a
// character only; since a key press is also translated into one, reacting to the key down as well
// would post WM_CLOSE twice.
const Row kRows[] = {
    {"DestroyPostsTheQuitMessageWithoutDefaultHandling",
     fake::kWindow,
     WM_DESTROY,
     0,
     0,
     true,
     true,
     683,
     384,
     {"PostQuitMessage(0)"},
     0},
    {"SizeIsRecorded",
     fake::kWindow,
     WM_SIZE,
     0,
     fake::SizeParam(800, 600),
     false,
     false,
     800,
     600,
     {"DefWindowProcA(window, WM_SIZE, 0x0, 0x2580320)"}},
    {"SizeOfAMinimisedWindowIsRecordedAsZero",
     fake::kWindow,
     WM_SIZE,
     1,
     0,
     false,
     false,
     0,
     0,
     {"DefWindowProcA(window, WM_SIZE, 0x1, 0x0)"}},
    {"SizeWordsAreUnsigned",
     fake::kWindow,
     WM_SIZE,
     2,
     0xFFFFFFFF,
     false,
     false,
     65535,
     65535,
     {"DefWindowProcA(window, WM_SIZE, 0x2, 0xffffffff)"}},
    {"InactiveClearsFocus",
     fake::kWindow,
     WM_ACTIVATE,
     WA_INACTIVE,
     0,
     true,
     false,
     683,
     384,
     {"DefWindowProcA(window, WM_ACTIVATE, 0x0, 0x0)"}},
    {"ActiveSetsFocus",
     fake::kWindow,
     WM_ACTIVATE,
     WA_ACTIVE,
     0,
     false,
     true,
     683,
     384,
     {"DefWindowProcA(window, WM_ACTIVATE, 0x1, 0x0)"}},
    {"ClickActiveSetsFocus",
     fake::kWindow,
     WM_ACTIVATE,
     WA_CLICKACTIVE,
     0,
     false,
     true,
     683,
     384,
     {"DefWindowProcA(window, WM_ACTIVATE, 0x2, 0x0)"}},
    {"InactiveWhileMinimisedKeepsFocus",
     fake::kWindow,
     WM_ACTIVATE,
     0x10000,
     0,
     true,
     true,
     683,
     384,
     {"DefWindowProcA(window, WM_ACTIVATE, 0x10000, 0x0)"}},
    {"ActiveWhileMinimisedKeepsNoFocus",
     fake::kWindow,
     WM_ACTIVATE,
     0x10001,
     0,
     false,
     false,
     683,
     384,
     {"DefWindowProcA(window, WM_ACTIVATE, 0x10001, 0x0)"}},
    {"UnknownActivationChangesNothing",
     fake::kWindow,
     WM_ACTIVATE,
     3,
     0,
     false,
     false,
     683,
     384,
     {"DefWindowProcA(window, WM_ACTIVATE, 0x3, 0x0)"}},
    {"EscapeCharacterPostsCloseToTheAddressedWindow",
     fake::kOtherWindow,
     WM_CHAR,
     27,
     0x10001,
     true,
     true,
     683,
     384,
     {"PostMessageA(other, WM_CLOSE, 0x0, 0x0)", "DefWindowProcA(other, WM_CHAR, 0x1b, 0x10001)"}},
    {"OtherCharactersDoNothing",
     fake::kWindow,
     WM_CHAR,
     'q',
     0,
     true,
     true,
     683,
     384,
     {"DefWindowProcA(window, WM_CHAR, 0x71, 0x0)"}},
    {"EscapeKeyDownAloneDoesNothing",
     fake::kWindow,
     WM_KEYDOWN,
     VK_ESCAPE,
     0x10001,
     true,
     true,
     683,
     384,
     {"DefWindowProcA(window, WM_KEYDOWN, 0x1b, 0x10001)"}},
    {"OtherMessagesGoToDefaultHandling",
     fake::kWindow,
     0x000F,
     0,
     0,
     true,
     true,
     683,
     384,
     {"DefWindowProcA(window, 0xf, 0x0, 0x0)"}},
};

INSTANTIATE_TEST_SUITE_P(Messages, MessageTableTest, ::testing::ValuesIn(kRows), ByName());

// Default handling calls back into the procedure with WM_DESTROY through fake::state.windowProc,
// which GivenMainWindow has set. The quit line therefore follows from that nested call, and no
// second DefWindowProcA line appears because WM_DESTROY is not passed on.
TEST_F(FakeTest, CloseRequestIsDefaultHandledIntoDestruction) {
  GivenMainWindow();
  MainWindowProc(fake::kWindow, WM_CLOSE, 0, 0);
  // The fake's default handling of WM_CLOSE destroys the window.
  EXPECT_EQ(fake::state.log, (Lines{"DefWindowProcA(window, WM_CLOSE, 0x0, 0x0)", "PostQuitMessage(0)"}));
}

}  // namespace
