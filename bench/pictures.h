// The bench's pictures and the colour that tells them apart on the screen.
//
// Every pixel of every picture lies in one box of colours (kPaint) that
// nothing else on the bench's screen uses: not the white around the program's
// picture, not a window frame, not a viewer's black or grey background. The
// screen watcher counts screen pixels in a slightly wider box (kSeen), so a
// picture shows the same way whether it is drawn exactly, resampled, blended
// by linear filtering or changed a little by JPEG compression, and whichever
// part of a large picture a viewer shows at 100 %.
#pragma once

#include <cstdint>

namespace bench {

struct ColourBox {
  std::uint8_t low[3];   // red, green, blue
  std::uint8_t high[3];  // inclusive
  bool Holds(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
    return red >= low[0] && red <= high[0] && green >= low[1] && green <= high[1] && blue >= low[2] && blue <= high[2];
  }
};

// What the pictures are painted with: noise inside this box.
inline constexpr ColourBox kPaint{{170, 50, 10}, {250, 130, 90}};
// What counts as a picture pixel on the screen. Red stays well above green,
// so no grey, white or black is ever taken for the picture.
inline constexpr ColourBox kSeen{{150, 30, 0}, {255, 150, 110}};

}  // namespace bench
