// One frame: the 21 calls, laid out from the drawing area and picture sizes.
#include "tests/unit/test_support.h"

namespace {

// Runs DrawFrame against a fake OpenGL that writes each call as a line of text, then compares
// those lines with expected ones. The table test copies one row's sizes into appState, draws once
// and checks the whole log, so an added, missing, reordered or differently rounded call fails. The
// last test draws twice with different sizes, to show that no layout is carried over between
// frames.
struct Frame {
  int clientWidth, clientHeight, imageWidth, imageHeight;
  Lines calls;
};

class DrawFrameTest : public FakeTest, public ::testing::WithParamInterface<Frame> {};

TEST_P(DrawFrameTest, DrawsThePictureAtItsOwnSizeInTheCentre) {
  const Frame& frame = GetParam();
  appState.clientWidth = frame.clientWidth;
  appState.clientHeight = frame.clientHeight;
  appState.imageWidth = frame.imageWidth;
  appState.imageHeight = frame.imageHeight;
  // The fake texture's name is the 7 in each row's glBindTexture line, so a frame that binds
  // anything but appState.texture fails.
  appState.texture = fake::kTextureName;
  DrawFrame();
  // Order counts as much as content: glTranslatef has to come after the second glLoadIdentity,
  // which would otherwise wipe the move to the centre.
  EXPECT_EQ(fake::state.log, frame.calls);
}

// The centre is half the drawing area and the corners are half the picture either side of it: 800
// x 600 gives 400, 300, and 300 x 200 gives 150 and 100. Corners go top left, bottom left, top
// right, bottom right, with texture coordinate 1 at the top.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DrawFrameTest,
    ::testing::Values(
        Frame{
            800, 600, 300, 200, {"glViewport(0, 0, 800, 600)", "glClearColor(1, 1, 1, 1)", "glClear(0x4100)",
                                 "glMatrixMode(0x1701)",       "glLoadIdentity()",         "gluOrtho2D(0, 800, 0, 600)",
                                 "glMatrixMode(0x1700)",       "glLoadIdentity()",         "glTranslatef(400, 300, 0)",
                                 "glBindTexture(0xde1, 7)",    "glEnable(0xde1)",          "glBegin(0x5)",
                                 "glTexCoord2f(0, 1)",         "glVertex2f(-150, 100)",    "glTexCoord2f(0, 0)",
                                 "glVertex2f(-150, -100)",     "glTexCoord2f(1, 1)",       "glVertex2f(150, 100)",
                                 "glTexCoord2f(1, 0)",         "glVertex2f(150, -100)",    "glEnd()"}},
        // Odd sizes put the centre and the corners on half pixels: nothing is rounded.
        Frame{801,
              601,
              101,
              51,
              {"glViewport(0, 0, 801, 601)", "glClearColor(1, 1, 1, 1)", "glClear(0x4100)",
               "glMatrixMode(0x1701)",       "glLoadIdentity()",         "gluOrtho2D(0, 801, 0, 601)",
               "glMatrixMode(0x1700)",       "glLoadIdentity()",         "glTranslatef(400.5, 300.5, 0)",
               "glBindTexture(0xde1, 7)",    "glEnable(0xde1)",          "glBegin(0x5)",
               "glTexCoord2f(0, 1)",         "glVertex2f(-50.5, 25.5)",  "glTexCoord2f(0, 0)",
               "glVertex2f(-50.5, -25.5)",   "glTexCoord2f(1, 1)",       "glVertex2f(50.5, 25.5)",
               "glTexCoord2f(1, 0)",         "glVertex2f(50.5, -25.5)",  "glEnd()"}},
        // A picture larger than the drawing area keeps its size; a zero-sized
        // drawing area still makes a whole frame.
        Frame{0, 0, 4096, 2048, {"glViewport(0, 0, 0, 0)",   "glClearColor(1, 1, 1, 1)", "glClear(0x4100)",
                                 "glMatrixMode(0x1701)",     "glLoadIdentity()",         "gluOrtho2D(0, 0, 0, 0)",
                                 "glMatrixMode(0x1700)",     "glLoadIdentity()",         "glTranslatef(0, 0, 0)",
                                 "glBindTexture(0xde1, 7)",  "glEnable(0xde1)",          "glBegin(0x5)",
                                 "glTexCoord2f(0, 1)",       "glVertex2f(-2048, 1024)",  "glTexCoord2f(0, 0)",
                                 "glVertex2f(-2048, -1024)", "glTexCoord2f(1, 1)",       "glVertex2f(2048, 1024)",
                                 "glTexCoord2f(1, 0)",       "glVertex2f(2048, -1024)",  "glEnd()"}}));

TEST_F(FakeTest, EveryFrameRebuildsItsLayoutFromTheCurrentSizes) {
  appState.clientWidth = 800;
  appState.clientHeight = 600;
  DrawFrame();
  appState.clientWidth = 1366;
  appState.clientHeight = 768;
  // Drops the first frame's lines, so that the comparison below sees the second frame alone.
  fake::state.log.clear();
  DrawFrame();
  // These three calls are the ones that carry the drawing area's size; 1366 / 2 and 768 / 2 give
  // the new centre, 683, 384.
  EXPECT_EQ(fake::Calls({"glViewport", "gluOrtho2D", "glTranslatef"}),
            (Lines{"glViewport(0, 0, 1366, 768)", "gluOrtho2D(0, 1366, 0, 768)", "glTranslatef(683, 384, 0)"}));
}

}  // namespace
