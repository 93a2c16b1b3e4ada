// Shows the layer's X11 box with the caption and text given on its command
// line, for message_box_cases.py; its exit code is the box's result.
#include "platform/linux/x11/message_box.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return layer::X11MessageBox(argv[1], argv[2]);
}
