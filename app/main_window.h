// The main window: its creation and placement, its window procedure, and the
// start-up sequence that gives it an OpenGL context and the picture.
#pragma once

#include "platform/platform.h"

// Creates the hidden main window of the registered class, with its drawing area
// half the screen in each direction and centred. Sets clientWidth and
// clientHeight; returns the window, or null when it cannot be created.
HWND CreateMainWindow(const WNDCLASSEXA& windowClass);

// Switches between the window and full screen; called on Alt+Enter.
void ToggleFullScreen();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Creates the OpenGL context and loads the picture. On failure shows the
// "Error" box naming the failed step and returns false.
bool StartUp();
