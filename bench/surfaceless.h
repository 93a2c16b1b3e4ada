// What the bench's GL measurements share: an OpenGL context on Mesa without a
// display (surfaceless EGL), the texture object the program's loader makes,
// and the timing of rounds.
#pragma once

#include <GL/gl.h>

#include <chrono>
#include <vector>

namespace bench {

// Makes an OpenGL context current on Mesa's surfaceless platform; throws
// std::runtime_error naming the step that failed.
void StartSurfacelessGl();

// A texture object bound as the program's loader makes it: linear
// magnification, trilinear minification, repeat.
GLuint NewTexture();

double Milliseconds(std::chrono::steady_clock::time_point since);

double Median(std::vector<double> values);

// Runs each of `arms` once a round, in turn, `rounds` times after one untimed
// round, so that a machine whose speed drifts moves them together; each arm
// gives its own time in ms. Returns the times, arm by arm, round by round.
template <typename... Arm>
std::vector<std::vector<double>> TimeRounds(int rounds, Arm&&... arms) {
  (static_cast<void>(arms()), ...);
  std::vector<std::vector<double>> times(sizeof...(Arm));
  for (int round = 0; round < rounds; ++round) {
    std::size_t arm = 0;
    ((times[arm++].push_back(arms())), ...);
  }
  return times;
}

// The medians of the rounds' ratios a / b.
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace bench
