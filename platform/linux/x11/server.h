// Direct questions to the X server about an SDL window, for what SDL does not
// tell reliably: where the window really is right now, and whether a window
// manager runs; and the X errors the layer expects or catches. Kept apart from the
// Windows declarations, whose names clash with Xlib's macros.
#pragma once

#include <SDL2/SDL.h>

#include <string>

namespace layer {

// The drawing area of the window in root coordinates, as the server has it
// now. False when the window is not on an X11 display.
bool X11ClientGeometry(SDL_Window* window, int& x, int& y, int& width, int& height);

// Blocks until the window's X connection has input or `timeoutMs` passes
// (-1: no limit), without polling. False when the window is not on X11.
bool X11WaitForInput(SDL_Window* window, int timeoutMs);

// Installs the layer's X error handler, once SDL's video has started. It
// drops the errors that the layer expects, and only while it makes the calls
// they come from (see X11SdlFrameLookups); every other error goes to the
// handler that was there before: SDL's, and after it Xlib's own, which ends
// the process with the error's description.
void X11InstallErrorHandler();

// Marks a call into SDL that may look up the window manager's frame around
// an SDL window (SDL_PollEvent, SDL_SetWindowPosition,
// SDL_SetWindowFullscreen).
// Workaround(SDL 2.26, X11_DispatchEvent): SDL asks for the frame
// (XQueryTree), then for its position (XTranslateCoordinates), with no error
// handler; a frame destroyed in between makes the second fail with BadWindow,
// which would end the process. While one of these lives, that error, and no
// other, is dropped; SDL goes on with the position it had.
class X11SdlFrameLookups {
 public:
  X11SdlFrameLookups();
  ~X11SdlFrameLookups();
  X11SdlFrameLookups(const X11SdlFrameLookups&) = delete;
  X11SdlFrameLookups& operator=(const X11SdlFrameLookups&) = delete;
};

// Catch the X errors of the layer's OpenGL calls, as GLX programs do around
// theirs (Backend::beginGlCalls and endGlCalls). X11BeginGlCalls has the
// requests made so far sent and answered (XSync on the window's connection),
// so that their errors stay out, and puts in an error handler that takes
// every error; X11EndGlCalls waits for the answers to the calls' requests
// (XSync on the display of `window`, else of the one X11BeginGlCalls was
// given, else of the first error caught), puts back the handler that was
// there before and returns the first error caught ("BadValue (integer
// parameter out of range for operation) in request 150.3"), or empty. So an
// error of the driver (Mesa, without its driver, falls back to indirect
// rendering, which the server refuses: glXCreateContext fails with BadValue)
// fails the call, where the handlers before (the layer's, SDL's, then Xlib's
// own) would end the process. SDL's own GL calls put in their own handler
// (X11_GL_CreateContext, X11_GL_MakeCurrent) and put this one back after
// them. Catches nest, each taking the errors while it is the innermost.
void X11BeginGlCalls(SDL_Window* window);
std::string X11EndGlCalls(SDL_Window* window);

// True when an EWMH window manager runs on the window's display: the root
// window's _NET_SUPPORTING_WM_CHECK names a window whose own
// _NET_SUPPORTING_WM_CHECK names that window again (a property left behind by
// a window manager that has gone does not count).
//
// The answer is kept per display until the server says it may have changed:
// the root's property changes (a window manager that starts sets it, one that
// takes over replaces it, one that ends cleanly deletes it) or the check
// window is destroyed (a window manager that crashed leaves the root naming a
// window that is gone). The layer hears of both through X11NoteEvent, from the
// events SDL takes off the connection; so a window manager that starts after
// the program counts from the next event pumping on, and until then the
// layer acts as without one, as it did before it started.
bool X11HasWindowManager(SDL_Window* window);

// Looks at each X event that SDL takes off its connection (handed on as
// SDL_SYSWMEVENT) for a change of the window manager.
void X11NoteEvent(const SDL_SysWMmsg& message);

// For a key press or release: the X window the server delivered it to, and
// whether Alt (Mod1) was held. False for any other event.
bool X11KeyTarget(const SDL_SysWMmsg& message, unsigned long& xwindow, bool& alt);

// Whether the SDL window is that X window.
bool X11IsWindow(SDL_Window* window, unsigned long xwindow);

// Forgets what was known of each display, before SDL closes its connection.
void X11ForgetDisplays();

// Names the window's class for the window manager (WM_CLASS, both its
// instance and its class part), before the window is first mapped, when
// window managers read it. A name the user gave in SDL_VIDEO_X11_WMCLASS is
// kept.
// Workaround(SDL 2.26, X11_VideoInit): SDL names every window the same, once,
// as its video starts, and has no call to name one window.
void X11NameClass(SDL_Window* window, const char* name);

// Holds the server for the window's own connection while it lives
// (XGrabServer): no other client, the window manager included, changes
// anything meanwhile. Every event the server sent before the grab has arrived
// when the constructor returns. Does nothing for a window not on X11.
class X11ServerGrab {
 public:
  explicit X11ServerGrab(SDL_Window* window);
  ~X11ServerGrab();
  X11ServerGrab(const X11ServerGrab&) = delete;
  X11ServerGrab& operator=(const X11ServerGrab&) = delete;

 private:
  void* display_ = nullptr;
};

// Whether the server shows the window now: it is mapped, and so is every
// window above it. True for a window not on X11.
bool X11Viewable(SDL_Window* window);

// A mark of what has been asked of the server so far on the window's
// connection: the serial number its next request will carry. 0 when the
// window is not on X11.
unsigned long X11RequestMark(SDL_Window* window);

// The window manager's answer to a placement: whether a ConfigureNotify of
// the window (the server's own, for a change of size or of its place in its
// parent, or the window manager's synthetic one, for a move of its frame or a
// request it refused) has arrived since `mark`, as SDL took it off the
// connection (X11NoteEvent); `lastTicks` is when the latest one arrived
// (SDL_GetTicks64). True, with `lastTicks` 0, for a window not on X11, where
// nothing answers.
bool X11Answered(SDL_Window* window, unsigned long mark, Uint64& lastTicks);

// Asks the window manager for decorations or none (_MOTIF_WM_HINTS, written
// as SDL 2.26's SDL_SetWindowBordered writes it), and waits for nothing.
void X11SetDecorations(SDL_Window* window, bool decorated);

// Asks the window manager what frame it will put around the window, not yet
// mapped (_NET_REQUEST_FRAME_EXTENTS), and waits up to `timeoutMs` for the
// answer. False when there is no answer.
bool X11RequestFrameExtents(SDL_Window* window, int timeoutMs, int& top, int& left, int& bottom, int& right);

}  // namespace layer
