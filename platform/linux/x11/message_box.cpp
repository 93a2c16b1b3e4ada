// The message box on X11 (x11/message_box.h): what Windows' MessageBox with
// MB_OK shows, as a fixed-size dialog drawn with Xlib's core requests in a
// core font (Helvetica 13 px where the server has it, else "fixed"), centred
// on the primary monitor, on a connection of its own closed before it
// returns. Return, Escape, Space, a click on OK and the close button end it;
// a broken connection ends it at once with 0. Details: docs/linux-layer.md.
//
// Left out: the icon, button sets other than OK, owner windows, the system
// menu, right-to-left text.
#include "platform/linux/x11/message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace layer {
namespace {

// Windows' box at 96 dots per inch: the text on white with a margin around
// it, the button 75 x 23 at the right of a grey strip below.
constexpr int kTextMargin = 24;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonMargin = 11;  // around the button in its strip
constexpr int kMinimumWidth = 150;

const char* const kFonts[] = {
    "-*-helvetica-medium-r-normal--13-*-*-*-p-*-iso10646-1",
    "-*-helvetica-medium-r-normal--13-*-*-*-p-*-iso8859-1",
    "fixed",
};

// ---- The connection's errors ------------------------------------------------

// Xlib's error handlers are the process's, and the layer's windows have their
// own connection: while a box runs, errors of the box's connection are the
// box's (a protocol error is ignored, an I/O error ends the box) and all
// others go to the handlers that were there before.
struct Handlers {
  Display* display = nullptr;
  bool lost = false;
  XErrorHandler previousError = nullptr;
  XIOErrorHandler previousIoError = nullptr;
  struct sigaction previousPipe {};
};

Handlers handlers;

int OnError(Display* display, XErrorEvent* error) {
  if (display == handlers.display) return 0;
  return handlers.previousError != nullptr ? handlers.previousError(display, error) : 0;
}

int OnIoError(Display* display) {
  if (display == handlers.display) {
    handlers.lost = true;
    return 0;
  }
  return handlers.previousIoError != nullptr ? handlers.previousIoError(display) : 0;
}

// Called after OnIoError for the box's connection: returning leaves the
// process running, and every later call on the connection returns at once.
void OnIoErrorExit(Display* /*display*/, void* /*data*/) { handlers.lost = true; }

// Takes the handlers for the box's connection while it lives. A write to a
// broken connection raises SIGPIPE, which would end the process: ignored
// meanwhile.
class ErrorScope {
 public:
  explicit ErrorScope(Display* display) {
    handlers.display = display;
    handlers.lost = false;
    handlers.previousError = XSetErrorHandler(OnError);
    handlers.previousIoError = XSetIOErrorHandler(OnIoError);
    XSetIOErrorExitHandler(display, OnIoErrorExit, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &handlers.previousPipe);
  }
  ~ErrorScope() {
    sigaction(SIGPIPE, &handlers.previousPipe, nullptr);
    XSetIOErrorHandler(handlers.previousIoError);
    XSetErrorHandler(handlers.previousError);
    handlers = Handlers();
  }
  ErrorScope(const ErrorScope&) = delete;
  ErrorScope& operator=(const ErrorScope&) = delete;
};

// ---- Text -------------------------------------------------------------------

// The code points of UTF-8 text; a byte that starts no valid sequence stands
// for itself (Latin-1).
std::u32string Decode(const std::string& text) {
  std::u32string decoded;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                                                        : 1;
    char32_t point = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : length == 2 ? lead & 0x1Fu : lead;
    bool valid = length == 1 || i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0u) == 0x80u;
      point = (point << 6) | (next & 0x3Fu);
    }
    if (valid && length == 3 && (point < 0x800 || (point >= 0xD800 && point < 0xE000))) valid = false;
    if (valid && length == 4 && (point < 0x10000 || point > 0x10FFFF)) valid = false;
    if (!valid) {
      decoded += static_cast<char32_t>(lead);
      ++i;
      continue;
    }
    decoded += point;
    i += length;
  }
  return decoded;
}

// Latin-1 for WM_NAME (ICCCM's STRING), '?' for what it lacks.
std::string Latin1(const std::string& text) {
  std::string latin;
  for (const char32_t point : Decode(text)) latin += point < 0x100 ? static_cast<char>(point) : '?';
  return latin;
}

using Line = std::vector<XChar2b>;

// The font's character for a code point, or '?' where it has none.
XChar2b Glyph(const XFontStruct& font, char32_t point) {
  const bool twoBytes = font.max_byte1 > 0;
  const unsigned row = point >> 8;
  const unsigned column = point & 0xFFu;
  const bool inFont =
      point <= (twoBytes ? 0xFFFFu : 0xFFu) && (!twoBytes || (row >= font.min_byte1 && row <= font.max_byte1)) &&
      column >= font.min_char_or_byte2 && column <= font.max_char_or_byte2 && (point >= 0x20 || point == 0x09);
  XChar2b glyph{};
  if (inFont) {
    glyph.byte1 = static_cast<unsigned char>(twoBytes ? row : 0);
    glyph.byte2 = static_cast<unsigned char>(column);
  } else {
    glyph.byte2 = '?';
  }
  if (point == 0x09) glyph.byte2 = ' ';  // a tab: one space
  return glyph;
}

int Width(XFontStruct* font, const Line& line) {
  return line.empty() ? 0 : XTextWidth16(font, line.data(), static_cast<int>(line.size()));
}

// The text's lines, split at line feeds (a carriage return before one is
// dropped), each wrapped at its last space that fits `maxWidth` (or, in a
// word wider than that, where it reaches it).
std::vector<Line> Lines(XFontStruct* font, const std::string& text, int maxWidth) {
  std::vector<Line> lines;
  Line current;
  const std::u32string points = Decode(text);
  auto finish = [&] {
    while (Width(font, current) > maxWidth && current.size() > 1) {
      size_t fits = 1;
      while (fits < current.size() &&
             Width(font, Line(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(fits + 1))) <= maxWidth) {
        ++fits;
      }
      size_t cut = fits;
      size_t resume = fits;
      for (size_t k = fits; k > 0; --k) {
        if (current[k].byte1 == 0 && current[k].byte2 == ' ') {
          cut = k;
          resume = k + 1;
          break;
        }
      }
      lines.emplace_back(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(cut));
      current.erase(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(resume));
    }
    lines.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i] == '\n') {
      finish();
    } else if (!(points[i] == '\r' && i + 1 < points.size() && points[i + 1] == '\n')) {
      current.push_back(Glyph(*font, points[i]));
    }
  }
  finish();
  return lines;
}

// ---- The screen -------------------------------------------------------------

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// RandR's primary output, where it has one lit; else the whole screen.
Area PrimaryMonitor(Display* display, int screen) {
  Area area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
      (major == 1 && minor < 3)) {
    return area;
  }
  const ::Window root = RootWindow(display, screen);
  const RROutput primary = XRRGetOutputPrimary(display, root);
  if (primary == None) return area;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (resources == nullptr) return area;
  if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary); output != nullptr) {
    if (output->crtc != None) {
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc); crtc != nullptr) {
        if (crtc->width > 0 && crtc->height > 0) {
          area = {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(output);
  }
  XRRFreeScreenResources(resources);
  return area;
}

// ---- The box ----------------------------------------------------------------

enum AtomName {
  kWmProtocols,
  kWmDeleteWindow,
  kNetWmPing,
  kNetWmName,
  kNetWmIconName,
  kUtf8String,
  kNetWmPid,
  kNetWmWindowType,
  kNetWmWindowTypeDialog,
  kMotifWmHints,
  kNetActiveWindow,
  kNetSupportingWmCheck,
  kNetSupported,
  kNetRequestFrameExtents,
  kNetFrameExtents,
  kAtomCount
};

const char* const kAtomNames[] = {
    "WM_PROTOCOLS",    "WM_DELETE_WINDOW",           "_NET_WM_PING",
    "_NET_WM_NAME",    "_NET_WM_ICON_NAME",          "UTF8_STRING",
    "_NET_WM_PID",     "_NET_WM_WINDOW_TYPE",        "_NET_WM_WINDOW_TYPE_DIALOG",
    "_MOTIF_WM_HINTS", "_NET_ACTIVE_WINDOW",         "_NET_SUPPORTING_WM_CHECK",
    "_NET_SUPPORTED",  "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS",
};
static_assert(std::size(kAtomNames) == kAtomCount, "one name for each atom");

class Box {
 public:
  Box(Display* display, const char* caption, const char* text) : display_(display) {
    screen_ = DefaultScreen(display);
    root_ = RootWindow(display, screen_);
    colormap_ = DefaultColormap(display, screen_);
    XInternAtoms(display, const_cast<char**>(kAtomNames), kAtomCount, False, atoms_);
    for (const char* name : kFonts) {
      if (handlers.lost) return;
      font_ = XLoadQueryFont(display, name);
      if (font_ != nullptr) break;
    }
    if (font_ == nullptr || handlers.lost) return;
    caption_ = caption;
    const Area monitor = PrimaryMonitor(display, screen_);
    Layout(text, monitor);
    if (!handlers.lost) Create(monitor);
  }

  ~Box() {
    if (!handlers.lost) {
      if (window_ != None) XDestroyWindow(display_, window_);
      if (gc_ != nullptr) XFreeGC(display_, gc_);
      if (font_ != nullptr) XFreeFont(display_, font_);
      if (!allocated_.empty()) {
        XFreeColors(display_, colormap_, allocated_.data(), static_cast<int>(allocated_.size()), 0);
      }
      XSync(display_, False);
    } else if (font_ != nullptr) {
      XFreeFont(display_, font_);  // the connection is gone: only the memory
    }
  }

  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Shows the box until it is dismissed (true) or the connection breaks.
  bool Run() {
    if (window_ == None || handlers.lost) return false;
    XMapRaised(display_, window_);
    while (!dismissed_ && !handlers.lost) {
      if (XPending(display_) == 0) {
        if (handlers.lost) break;
        pollfd input{ConnectionNumber(display_), POLLIN, 0};
        if (poll(&input, 1, -1) < 0 && errno != EINTR) break;
        if ((input.revents & (POLLERR | POLLNVAL)) != 0) break;
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      Handle(event);
    }
    return dismissed_ && !handlers.lost;
  }

 private:
  void Layout(const char* text, const Area& monitor) {
    lineHeight_ = font_->ascent + font_->descent;
    const int maxText = std::max(monitor.width * 3 / 4 - 2 * kTextMargin, 100);
    lines_ = Lines(font_, text, maxText);
    for (const Line& line : lines_) textWidth_ = std::max(textWidth_, Width(font_, line));
    label_ = Lines(font_, "OK", 1 << 20).front();
    buttonWidth_ = std::max(kButtonWidth, Width(font_, label_) + 16);
    buttonHeight_ = std::max(kButtonHeight, lineHeight_ + 8);
    const Line title = Lines(font_, caption_, 1 << 20).front();
    width_ = std::max(
        {textWidth_ + 2 * kTextMargin, buttonWidth_ + 2 * kButtonMargin, Width(font_, title) + 96, kMinimumWidth});
    stripTop_ = kTextMargin + static_cast<int>(lines_.size()) * lineHeight_ + kTextMargin;
    height_ = stripTop_ + buttonHeight_ + 2 * kButtonMargin;
    buttonX_ = width_ - kButtonMargin - buttonWidth_;
    buttonY_ = stripTop_ + kButtonMargin;
  }

  unsigned long Colour(unsigned red, unsigned green, unsigned blue, unsigned long otherwise) {
    XColor colour{};
    colour.red = static_cast<unsigned short>(red * 257);
    colour.green = static_cast<unsigned short>(green * 257);
    colour.blue = static_cast<unsigned short>(blue * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display_, colormap_, &colour) == 0) return otherwise;
    allocated_.push_back(colour.pixel);
    return colour.pixel;
  }

  void Create(const Area& monitor) {
    const unsigned long black = BlackPixel(display_, screen_);
    const unsigned long white = WhitePixel(display_, screen_);
    white_ = Colour(0xFF, 0xFF, 0xFF, white);
    text_ = Colour(0x00, 0x00, 0x00, black);
    strip_ = Colour(0xF0, 0xF0, 0xF0, white);
    face_ = Colour(0xE1, 0xE1, 0xE1, white);
    pressedFace_ = Colour(0xCC, 0xE4, 0xF7, white);
    default_ = Colour(0x00, 0x78, 0xD7, black);
    pressedBorder_ = Colour(0x00, 0x54, 0x99, black);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = white_;
    attributes.border_pixel = black;
    attributes.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            ButtonMotionMask | FocusChangeMask | StructureNotifyMask | PropertyChangeMask;
    window_ = XCreateWindow(display_, root_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask,
                            &attributes);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSetFont(display_, gc_, font_->fid);

    // The title: WM_NAME in Latin-1, the window managers' _NET_WM_NAME as
    // given (UTF-8).
    std::string latin = Latin1(caption_);
    XTextProperty name{reinterpret_cast<unsigned char*>(latin.data()), XA_STRING, 8, latin.size()};
    XSetWMName(display_, window_, &name);
    XSetWMIconName(display_, window_, &name);
    for (const int property : {kNetWmName, kNetWmIconName}) {
      XChangeProperty(display_, window_, atoms_[property], atoms_[kUtf8String], 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(caption_.data()), static_cast<int>(caption_.size()));
    }
    // Whose box it is: the program's class and process (with the machine,
    // without which _NET_WM_PID means nothing).
    std::string program = program_invocation_short_name;
    XClassHint classHint{program.data(), program.data()};
    XSetClassHint(display_, window_, &classHint);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    XTextProperty machine{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, std::strlen(host)};
    XSetWMClientMachine(display_, window_, &machine);
    const long pid = getpid();
    XChangeProperty(display_, window_, atoms_[kNetWmPid], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(display_, window_, hints);
    XFree(hints);
    const long dialog = static_cast<long>(atoms_[kNetWmWindowTypeDialog]);
    XChangeProperty(display_, window_, atoms_[kNetWmWindowType], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
    // Motif's hints: it may be moved and closed (not resized, minimised or
    // maximised), with a border, a title and its menu.
    const long motif[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
    XChangeProperty(display_, window_, atoms_[kMotifWmHints], atoms_[kMotifWmHints], 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    Atom protocols[2] = {atoms_[kWmDeleteWindow], atoms_[kNetWmPing]};
    XSetWMProtocols(display_, window_, protocols, 2);

    // A dialog of a fixed size, its frame centred on the monitor (Centre).
    managed_ = HasWindowManager();
    monitor_ = monitor;
    frame_ = AskFrame();
    Centre(true);
  }

  // Puts the box's frame, as the box knows it, in the middle of the monitor:
  // the window manager puts the frame's corner where the window is placed
  // (NorthWestGravity). Before the box is mapped, in its size hints too.
  void Centre(bool hints) {
    const int outerWidth = width_ + frame_.left + frame_.right;
    const int outerHeight = height_ + frame_.top + frame_.bottom;
    const int x = monitor_.x + std::max(0, (monitor_.width - outerWidth) / 2);
    const int y = monitor_.y + std::max(0, (monitor_.height - outerHeight) / 2);
    XMoveWindow(display_, window_, x, y);
    if (!hints) return;
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | USPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    size->x = x;
    size->y = y;
    size->width = size->min_width = size->max_width = width_;
    size->height = size->min_height = size->max_height = height_;
    size->win_gravity = NorthWestGravity;
    XSetWMNormalHints(display_, window_, size);
    XFree(size);
  }

  // The frame the window manager put around the mapped box, where it differs
  // from the one the box was centred for: centred anew, a few times at most.
  // Workaround(kwin 5.27, _NET_REQUEST_FRAME_EXTENTS): kwin gives no estimate
  // before mapping, which EWMH asks of a window manager.
  void FrameChanged() {
    const std::vector<long> extents = Property(window_, atoms_[kNetFrameExtents], XA_CARDINAL, 4);
    if (extents.size() != 4 || recentred_ >= 3) return;
    const Frame frame{static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                      static_cast<int>(extents[3])};
    if (frame.left == frame_.left && frame.right == frame_.right && frame.top == frame_.top &&
        frame.bottom == frame_.bottom) {
      return;
    }
    frame_ = frame;
    ++recentred_;
    Centre(false);
  }

  // A property of 32-bit items (at most `most`), or none.
  std::vector<long> Property(::Window on, Atom property, Atom type, long most) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display_, on, property, 0, most, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        actual == type && format == 32 && data != nullptr) {
      const auto* values = reinterpret_cast<const long*>(data);
      items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
  }

  // Whether a window manager runs: ICCCM's selection, or EWMH's check.
  bool HasWindowManager() {
    char selection[32];
    std::snprintf(selection, sizeof selection, "WM_S%d", screen_);
    if (XGetSelectionOwner(display_, XInternAtom(display_, selection, False)) != None) return true;
    // The check window names itself, or it is a window manager's that ended.
    const std::vector<long> check = Property(root_, atoms_[kNetSupportingWmCheck], XA_WINDOW, 1);
    return check.size() == 1 &&
           Property(static_cast<::Window>(check[0]), atoms_[kNetSupportingWmCheck], XA_WINDOW, 1) == check;
  }

  struct Frame {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
  };

  // The frame the window manager will put around the box, asked before it is
  // mapped (_NET_REQUEST_FRAME_EXTENTS); none where no window manager runs,
  // or where it does not answer in time: half a second where it lists the
  // request as supported, a fifth where it does not.
  // Workaround(i3 4.22, _NET_SUPPORTED): i3 answers the request but does not
  // list it, so the box asks all the same.
  Frame AskFrame() {
    Frame frame;
    if (!managed_) return frame;
    const std::vector<long> supported = Property(root_, atoms_[kNetSupported], XA_ATOM, 4096);
    const long deadline = std::find(supported.begin(), supported.end(),
                                    static_cast<long>(atoms_[kNetRequestFrameExtents])) != supported.end()
                              ? 500
                              : 200;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window_;
    request.xclient.message_type = atoms_[kNetRequestFrameExtents];
    request.xclient.format = 32;
    XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &request);
    XFlush(display_);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      // Each reading takes in what the server sent before it: the answer, a
      // property change, is seen by the reading after it arrives.
      const std::vector<long> extents = Property(window_, atoms_[kNetFrameExtents], XA_CARDINAL, 4);
      if (extents.size() == 4) {
        frame = {static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                 static_cast<int>(extents[3])};
        return frame;
      }
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (waited >= deadline || handlers.lost) return frame;
      pollfd input{ConnectionNumber(display_), POLLIN, 0};
      poll(&input, 1, static_cast<int>(deadline - waited));
    }
  }

  // Once mapped: the keyboard focus, asked of the window manager, or taken
  // where none runs (the focus would otherwise follow the pointer).
  void TakeFocus() {
    if (managed_) {
      XEvent request{};
      request.xclient.type = ClientMessage;
      request.xclient.window = window_;
      request.xclient.message_type = atoms_[kNetActiveWindow];
      request.xclient.format = 32;
      request.xclient.data.l[0] = 1;  // from an application
      request.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &request);
    } else {
      XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    }
  }

  bool OnButton(int x, int y) const {
    return x >= buttonX_ && x < buttonX_ + buttonWidth_ && y >= buttonY_ && y < buttonY_ + buttonHeight_;
  }

  void Handle(XEvent& event) {
    switch (event.type) {
      case MapNotify:
        if (!mapped_) TakeFocus();
        mapped_ = true;
        FrameChanged();
        break;
      case PropertyNotify:
        if (mapped_ && event.xproperty.atom == atoms_[kNetFrameExtents]) FrameChanged();
        break;
      case Expose:
        if (event.xexpose.count == 0) Draw();
        break;
      case FocusIn:
      case FocusOut:
        if (event.xfocus.detail != NotifyPointer && event.xfocus.mode != NotifyGrab &&
            event.xfocus.mode != NotifyUngrab) {
          focused_ = event.type == FocusIn;
          DrawButton();
        }
        break;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape) {
          dismissed_ = true;
        } else if (key == XK_space) {
          spaceDown_ = true;
          DrawButton();
        }
        break;
      }
      case KeyRelease:
        if (XLookupKeysym(&event.xkey, 0) == XK_space && spaceDown_) dismissed_ = true;
        break;
      case ButtonPress:
        if (event.xbutton.button == Button1 && OnButton(event.xbutton.x, event.xbutton.y)) {
          tracking_ = true;
          pointerOn_ = true;
          DrawButton();
        }
        break;
      case MotionNotify:
        if (tracking_ && OnButton(event.xmotion.x, event.xmotion.y) != pointerOn_) {
          pointerOn_ = !pointerOn_;
          DrawButton();
        }
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1 && tracking_) {
          tracking_ = false;
          pointerOn_ = false;
          if (OnButton(event.xbutton.x, event.xbutton.y)) dismissed_ = true;
          DrawButton();
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type == atoms_[kWmProtocols] && event.xclient.format == 32) {
          const auto protocol = static_cast<Atom>(event.xclient.data.l[0]);
          if (protocol == atoms_[kWmDeleteWindow]) {
            dismissed_ = true;
          } else if (protocol == atoms_[kNetWmPing]) {
            event.xclient.window = root_;
            XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
          }
        }
        break;
      default:
        break;
    }
  }

  void Draw() {
    XSetForeground(display_, gc_, white_);
    XFillRectangle(display_, window_, gc_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(stripTop_));
    XSetForeground(display_, gc_, strip_);
    XFillRectangle(display_, window_, gc_, 0, stripTop_, static_cast<unsigned>(width_),
                   static_cast<unsigned>(height_ - stripTop_));
    XSetForeground(display_, gc_, text_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].empty()) continue;
      XDrawString16(display_, window_, gc_, kTextMargin,
                    kTextMargin + static_cast<int>(i) * lineHeight_ + font_->ascent, lines_[i].data(),
                    static_cast<int>(lines_[i].size()));
    }
    DrawButton();
  }

  // The default button, as Windows draws it: a blue edge two pixels wide and,
  // while the box has the keyboard focus, a dotted rectangle inside; pressed,
  // a light blue face.
  void DrawButton() {
    if (!mapped_) return;
    const bool pressed = pointerOn_ || spaceDown_;
    const auto w = static_cast<unsigned>(buttonWidth_);
    const auto h = static_cast<unsigned>(buttonHeight_);
    XSetForeground(display_, gc_, pressed ? pressedFace_ : face_);
    XFillRectangle(display_, window_, gc_, buttonX_, buttonY_, w, h);
    XSetForeground(display_, gc_, pressed ? pressedBorder_ : default_);
    XDrawRectangle(display_, window_, gc_, buttonX_, buttonY_, w - 1, h - 1);
    XDrawRectangle(display_, window_, gc_, buttonX_ + 1, buttonY_ + 1, w - 3, h - 3);
    XSetForeground(display_, gc_, text_);
    const int labelX = buttonX_ + (buttonWidth_ - Width(font_, label_)) / 2;
    const int labelY = buttonY_ + (buttonHeight_ - lineHeight_) / 2 + font_->ascent;
    XDrawString16(display_, window_, gc_, labelX, labelY, label_.data(), static_cast<int>(label_.size()));
    if (focused_) {
      static const char dots[] = {1, 1};
      XSetLineAttributes(display_, gc_, 0, LineOnOffDash, CapButt, JoinMiter);
      XSetDashes(display_, gc_, 0, dots, 2);
      XDrawRectangle(display_, window_, gc_, buttonX_ + 3, buttonY_ + 3, w - 7, h - 7);
      XSetLineAttributes(display_, gc_, 0, LineSolid, CapButt, JoinMiter);
    }
  }

  Display* display_;
  int screen_ = 0;
  ::Window root_ = None;
  Colormap colormap_ = None;
  Atom atoms_[kAtomCount] = {};
  XFontStruct* font_ = nullptr;
  std::string caption_;
  std::vector<Line> lines_;
  Line label_;
  int lineHeight_ = 0;
  int textWidth_ = 0;
  int width_ = 0;
  int height_ = 0;
  int stripTop_ = 0;
  int buttonX_ = 0;
  int buttonY_ = 0;
  int buttonWidth_ = 0;
  int buttonHeight_ = 0;
  ::Window window_ = None;
  GC gc_ = nullptr;
  std::vector<unsigned long> allocated_;
  unsigned long white_ = 0;
  unsigned long text_ = 0;
  unsigned long strip_ = 0;
  unsigned long face_ = 0;
  unsigned long pressedFace_ = 0;
  unsigned long default_ = 0;
  unsigned long pressedBorder_ = 0;
  Area monitor_;
  Frame frame_;  // as far as the box knows it
  int recentred_ = 0;
  bool managed_ = false;  // a window manager runs
  bool mapped_ = false;
  bool focused_ = false;
  bool tracking_ = false;   // OK pressed with the pointer, not yet released
  bool pointerOn_ = false;  // ... and the pointer on it
  bool spaceDown_ = false;
  bool dismissed_ = false;
};

}  // namespace

int X11MessageBox(const char* caption, const char* text) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  bool dismissed = false;
  {
    ErrorScope scope(display);
    {
      Box box(display, caption != nullptr ? caption : "", text != nullptr ? text : "");
      dismissed = box.Run();
    }
    XCloseDisplay(display);
  }
  return dismissed ? 1 : 0;
}

}  // namespace layer
