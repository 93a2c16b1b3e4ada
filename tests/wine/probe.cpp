// A small Windows console tool for the tests that run the program under Wine.
// It looks at what the Windows side sees, which a screenshot cannot tell:
//
//   wine_probe version
//       prints what GetVersionExA reports, e.g. "version 6.1.7601 platform 2 csd Service Pack 1"
//   wine_probe box CAPTION TIMEOUT_MS
//       waits for a top-level message box with that caption, then prints its caption, owner,
//       text (line breaks written as \n, carriage returns as \r), buttons and icon, and whether
//       a window of class "GLWindowClass" exists and is visible; exits 1 on time-out
//
// Run it in the same Wine prefix as the program, so that both share one wineserver.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  GetWindowTextA(window, text.data(), length + 1);
  return std::string(text.data());
}

std::string ClassName(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

int ReportVersion() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  if (GetVersionExA(&version) == 0) {
    std::printf("GetVersionExA failed\n");
    return 1;
  }
  std::printf("version %lu.%lu.%lu platform %lu csd %s\n", version.dwMajorVersion, version.dwMinorVersion,
              version.dwBuildNumber, version.dwPlatformId, version.szCSDVersion);
  return 0;
}

struct BoxSearch {
  std::string caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM search) {
  auto* wanted = reinterpret_cast<BoxSearch*>(search);
  if (ClassName(window) == "#32770" && WindowText(window) == wanted->caption && IsWindowVisible(window)) {
    wanted->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM /*unused*/) {
  const std::string className = ClassName(child);
  const LONG style = GetWindowLongA(child, GWL_STYLE);
  if (className == "Button") {
    std::printf("button: %s\n", Escaped(WindowText(child)).c_str());
  } else if (className == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
    const auto icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    std::printf("icon: %s\n", icon != nullptr && IsWindowVisible(child) ? "yes" : "no");
  } else if (className == "Static" && !WindowText(child).empty()) {
    std::printf("text: %s\n", Escaped(WindowText(child)).c_str());
  }
  return TRUE;
}

int ReportBox(const char* caption, DWORD timeoutMs) {
  BoxSearch search{caption, nullptr};
  const DWORD start = GetTickCount();
  while (search.found == nullptr) {
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) break;
    if (GetTickCount() - start > timeoutMs) {
      std::printf("no message box \"%s\" within %lu ms\n", caption, timeoutMs);
      return 1;
    }
    Sleep(50);
  }
  std::printf("caption: %s\n", Escaped(WindowText(search.found)).c_str());
  std::printf("owner: %s\n", GetWindow(search.found, GW_OWNER) == nullptr ? "none" : "some");
  EnumChildWindows(search.found, PrintChild, 0);
  const HWND main = FindWindowA("GLWindowClass", nullptr);
  std::printf("main window: %s\n", main == nullptr ? "none" : (IsWindowVisible(main) ? "visible" : "hidden"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "version" && argc == 2) return ReportVersion();
  if (command == "box" && argc == 4) return ReportBox(argv[2], static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  std::fprintf(stderr, "usage: wine_probe version | wine_probe box CAPTION TIMEOUT_MS\n");
  return 2;
}
