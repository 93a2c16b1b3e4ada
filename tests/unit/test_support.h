// Shared helpers of the unit tests: a clean fake for every test, and a main
// window that exists as CreateMainWindow leaves it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/main_window.h"
#include "graphics/graphics.h"
#include "platform/fake/fake.h"

using Lines = std::vector<std::string>;

// Names parameterised cases after the `name` field of their row.
struct ByName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // The window CreateMainWindow made on a 1366 x 768 screen with the fake's
  // frame: outer 338, 166 to 1027, 579; drawing area 683 x 384.
  static void GivenMainWindow() {
    fake::state.windowProc = MainWindowProc;
    fake::state.style = static_cast<LONG>(WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    fake::state.exStyle = static_cast<LONG>(WS_EX_OVERLAPPEDWINDOW);
    fake::state.windowRect = RECT{338, 166, 1027, 579};
    appState.window = fake::kWindow;
    appState.clientWidth = 683;
    appState.clientHeight = 384;
  }

  // The log from the first line that starts with `call` on.
  static Lines LogFrom(const std::string& call) {
    const Lines& log = fake::state.log;
    for (auto line = log.begin(); line != log.end(); ++line) {
      if (line->rfind(call, 0) == 0) return Lines(line, log.end());
    }
    return {};
  }
};
