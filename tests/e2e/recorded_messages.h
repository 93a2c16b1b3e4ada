// What the layer tests' window procedure receives, and the window they make:
// the style and class the program's own main window has.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/platform.h"

namespace recorded {

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Every message the window procedure has received, in order.
inline std::vector<Message> received;

inline LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  received.push_back({message, wParam, lParam});
  return DefWindowProcA(window, message, wParam, lParam);
}

constexpr DWORD kStyle = 0x06CA0000;  // caption, system menu, minimise box
constexpr DWORD kExStyle = 0x300;
constexpr LONG kPopup = static_cast<LONG>(0x86000000);
constexpr char kClass[] = "LayerTestClass";
inline const auto kInstance = reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(0x400000));

// Registers the tests' window class (kClass, RecordingProc), as the program
// registers its own; 0 on failure.
inline ATOM RegisterRecordingClass() {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.hInstance = kInstance;
  windowClass.lpszClassName = kClass;
  return RegisterClassExA(&windowClass);
}

inline LPARAM Size(int width, int height) { return static_cast<LPARAM>((height << 16) | width); }

// The messages of `type` received since `from`.
inline std::vector<Message> Since(std::size_t from, UINT type) {
  std::vector<Message> found;
  for (std::size_t i = from; i < received.size(); ++i) {
    if (received[i].message == type) found.push_back(received[i]);
  }
  return found;
}

}  // namespace recorded
