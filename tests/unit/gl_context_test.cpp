// The rendering context: how it is requested, each way its set-up can fail,
// and what ReleaseGraphics then frees.
#include "tests/unit/test_support.h"

#include <stdexcept>

namespace {

// Drives InitOpenGL, StartUp and ReleaseGraphics against a scripted fake of the Windows and OpenGL
// calls. A case scripts the platform's answers or presets appState, makes the call, then compares
// the fake's log and the handles left in appState. Set-up frees nothing when it fails, so
// ReleaseGraphics has to cope with whichever handles were already stored. The text below is how
// the fake logs the requested pixel format: flags 0x8025 combine double buffering (0x1), drawing
// to a window (0x4), OpenGL support (0x20) and composition support (0x8000).
const char kRequest[] = "size 40, version 1, flags 0x8025, type 0, colour 24, depth 16, layer 0";

class InitOpenGLTest : public FakeTest {
 protected:
  void SetUp() override {
    // The reset has to come first, because GivenMainWindow writes into the fake state that it
    // clears.
    FakeTest::SetUp();
    GivenMainWindow();
  }
};

TEST_F(InitOpenGLTest, MakesADoubleBufferedContextCurrentOnTheWindow) {
  InitOpenGL();
  EXPECT_EQ(fake::state.log,
            (Lines{"GetDC(window)", "GetVersionExA(size 148)", std::string("ChoosePixelFormat(dc, ") + kRequest + ")",
                   std::string("SetPixelFormat(dc, 1, ") + kRequest + ")", "wglCreateContext(dc)",
                   "wglMakeCurrent(dc, rc)"}));
  EXPECT_EQ(appState.deviceContext, fake::kDeviceContext);
  EXPECT_EQ(appState.renderContext, fake::kRenderContext);
}

struct Version {
  DWORD major, minor;
  const char* flags;
};

class CompositionTest : public InitOpenGLTest, public ::testing::WithParamInterface<Version> {};

// Versions below 6 must ask for 0x25, the same flags without the 0x8000 bit. Only the major
// version decides: 5.2 stays without composition and 6.0 has it.
TEST_P(CompositionTest, AsksForCompositionFromMajorVersionSixOn) {
  fake::state.script.majorVersion = GetParam().major;
  fake::state.script.minorVersion = GetParam().minor;
  InitOpenGL();
  const Lines choose = fake::Calls({"ChoosePixelFormat"});
  ASSERT_EQ(choose.size(), 1u);
  // The trailing comma ends the number, so that a longer value beginning with the same digits
  // cannot match.
  EXPECT_NE(choose[0].find(std::string("flags ") + GetParam().flags + ","), std::string::npos) << choose[0];
}

INSTANTIATE_TEST_SUITE_P(Versions, CompositionTest,
                         ::testing::Values(Version{5, 1, "0x25"}, Version{5, 2, "0x25"}, Version{6, 0, "0x8025"},
                                           Version{6, 1, "0x8025"}, Version{10, 0, "0x8025"},
                                           // compared unsigned: the top bit is a large version
                                           Version{0x80000000u, 0, "0x8025"}));

struct Failure {
  const char* name;
  void (*script)();
  const char* message;
  // Which handles appState still holds after the throw, before any release.
  bool deviceContextHeld, renderContextHeld;
  Lines release;  // what ReleaseGraphics then does
};

class InitFailureTest : public InitOpenGLTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(InitFailureTest, StopsAtTheFailedCallAndLeavesWhatItHoldsToRelease) {
  const Failure& failure = GetParam();
  failure.script();
  try {
    InitOpenGL();
    // FAIL() returns from the test body, so the checks below run only after the expected
    // exception.
    FAIL() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), failure.message);
  }
  EXPECT_EQ(appState.deviceContext != nullptr, failure.deviceContextHeld);
  EXPECT_EQ(appState.renderContext != nullptr, failure.renderContextHeld);
  EXPECT_TRUE(fake::Calls({"wglDeleteContext", "ReleaseDC"}).empty()) << "nothing is released on the way out";

  // Dropping the set-up lines leaves only what ReleaseGraphics does, so the whole log can be
  // compared.
  fake::state.log.clear();
  ReleaseGraphics();
  EXPECT_EQ(fake::state.log, failure.release);
  EXPECT_EQ(appState.deviceContext, nullptr);
  EXPECT_EQ(appState.renderContext, nullptr);
}

// StartUp turns the exception into a false result and a message box that carries the exception's
// text.
TEST_P(InitFailureTest, IsReportedByStartUpWithoutLoadingThePicture) {
  GetParam().script();
  EXPECT_FALSE(StartUp());
  EXPECT_EQ(fake::Calls({"MessageBoxA"}),
            Lines{std::string("MessageBoxA(null, \"Application initialization failed!\n\n") + GetParam().message +
                  "\", \"Error\", 0x10)"});
  EXPECT_TRUE(fake::Calls({"GdipAlloc", "GdipCreateBitmapFromFile"}).empty());
}

// Defined ahead of kFailures, whose rows copy it: objects at namespace scope in one file are
// initialised in order of definition.
const Lines kReleaseDeviceContext = {"ReleaseDC(window, dc)"};

// A zero from ChoosePixelFormat has no message of its own and surfaces as the SetPixelFormat
// failure. When wglMakeCurrent fails the rendering context is already stored, so that row alone
// expects it to be detached and deleted.
const Failure kFailures[] = {
    {"GetDC", [] { fake::state.script.getDCFails = true; }, "GetDC() failed.", false, false, {}},
    {"GetVersionEx", [] { fake::state.script.getVersionFails = true; }, "GetVersionEx() failed.", true, false,
     kReleaseDeviceContext},
    {"SetPixelFormat", [] { fake::state.script.setPixelFormatFails = true; }, "SetPixelFormat() failed.", true, false,
     kReleaseDeviceContext},
    {"NoMatchingPixelFormat", [] { fake::state.script.choosePixelFormatResult = 0; }, "SetPixelFormat() failed.", true,
     false, kReleaseDeviceContext},
    {"wglCreateContext", [] { fake::state.script.createContextFails = true; }, "wglCreateContext() failed.", true,
     false, kReleaseDeviceContext},
    {"wglMakeCurrent",
     [] { fake::state.script.makeCurrentFails = true; },
     "wglMakeCurrent() failed.",
     true,
     true,
     {"wglMakeCurrent(dc, null)", "wglDeleteContext(rc)", "ReleaseDC(window, dc)"}},
};

INSTANTIATE_TEST_SUITE_P(Failures, InitFailureTest, ::testing::ValuesIn(kFailures), ByName());

// ---- ReleaseGraphics from every state ------------------------------------

struct Held {
  const char* name;
  bool deviceContext, renderContext;
  // Zero stands for no texture, and no glDeleteTextures call is then expected.
  GLuint texture;
  Lines release;
};

class ReleaseTest : public FakeTest, public ::testing::WithParamInterface<Held> {};

// The texture goes before the context because deleting it is an OpenGL call, which works on the
// current context. The device context goes last, since detaching the rendering context still names
// it.
TEST_P(ReleaseTest, FreesExactlyWhatIsHeldTextureFirst) {
  GivenMainWindow();
  appState.deviceContext = GetParam().deviceContext ? fake::kDeviceContext : nullptr;
  appState.renderContext = GetParam().renderContext ? fake::kRenderContext : nullptr;
  appState.texture = GetParam().texture;
  ReleaseGraphics();
  EXPECT_EQ(fake::state.log, GetParam().release);
  EXPECT_EQ(appState.deviceContext, nullptr);
  EXPECT_EQ(appState.renderContext, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    States, ReleaseTest,
    ::testing::Values(
        Held{"Nothing", false, false, 0, {}}, Held{"SurfaceOnly", true, false, 0, {"ReleaseDC(window, dc)"}},
        Held{"Context", true, true, 0, {"wglMakeCurrent(dc, null)", "wglDeleteContext(rc)", "ReleaseDC(window, dc)"}},
        Held{"Drawing",
             true,
             true,
             9,
             {"glDeleteTextures(1, 9)", "wglMakeCurrent(dc, null)", "wglDeleteContext(rc)", "ReleaseDC(window, dc)"}},
        Held{"TextureWithoutSurface", false, false, 9, {"glDeleteTextures(1, 9)"}}),
    ByName());

}  // namespace
