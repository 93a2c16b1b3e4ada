// The program's entry: GDI+ lifetime, the window class, start-up, the main loop
// and teardown.
#include "app/app_state.h"
#include "app/main_window.h"
#include "graphics/graphics.h"

namespace {

constexpr char kClassName[] = "GLWindowClass";

// Every failed start-up ends the process with this code, after the same
// clean-up as a normal exit, so that a caller can tell failure from success.
constexpr int kStartUpFailed = 1;

// Takes and dispatches every pending message, then draws a frame while the
// window has focus or else sleeps until the next message. Returns once WM_QUIT
// is taken, leaving it in `msg` and anything queued behind it in the queue.
void RunMainLoop(MSG& msg) {
  for (;;) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (appState.hasFocus) {
      DrawFrame();
      SwapBuffers(appState.deviceContext);
    } else {
      WaitMessage();
    }
  }
}

void TearDown(HINSTANCE instance) {
  ReleaseGraphics();
  UnregisterClassA(kClassName, instance);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/, int showCommand) {
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartupInput gdiplusInput;
  gdiplusInput.GdiplusVersion = 1;
  gdiplusInput.DebugEventCallback = nullptr;
  gdiplusInput.SuppressBackgroundThread = FALSE;
  gdiplusInput.SuppressExternalCodecs = FALSE;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

  MSG msg{};

  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(WNDCLASSEXA);
  windowClass.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  appState.instance = instance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kClassName;
  windowClass.hIconSm = nullptr;

  if (RegisterClassExA(&windowClass) == 0) {
    Gdiplus::GdiplusShutdown(gdiplusToken);
    return kStartUpFailed;
  }

  appState.window = CreateMainWindow(windowClass);
  if (appState.window == nullptr) {
    Gdiplus::GdiplusShutdown(gdiplusToken);
    return kStartUpFailed;
  }

  if (!StartUp()) {
    TearDown(instance);
    Gdiplus::GdiplusShutdown(gdiplusToken);
    return kStartUpFailed;
  }

  ShowWindow(appState.window, showCommand);
  UpdateWindow(appState.window);

  RunMainLoop(msg);

  TearDown(instance);
  Gdiplus::GdiplusShutdown(gdiplusToken);
  return static_cast<int>(msg.wParam);
}
