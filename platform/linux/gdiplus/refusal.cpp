// The reason a decode refused its file (refusal.h).
#include "refusal.h"

#include <cstdio>
#include <utility>

namespace picture {

namespace {

// Keeps one refusal reason per thread as plain text, where the empty string means none, so that
// noting an empty string clears it. A note made on one thread is not seen on another: a decoder
// that uses worker threads has to note its reason on the thread that called it. The remaining
// functions word numbers and the common refusals.
std::string& Slot() {
  thread_local std::string reason;
  return reason;
}

}  // namespace

void NoteRefusal(std::string why) { Slot() = std::move(why); }

void NoteRefusalOnce(std::string why) {
  if (Slot().empty()) Slot() = std::move(why);
}

bool HasRefusal() { return !Slot().empty(); }

std::string TakeRefusal() { return std::exchange(Slot(), std::string()); }

std::string Count(std::uint64_t value) {
  // Built forwards, a digit at a time: GCC 12's -Wrestrict misreads the
  // overlap of std::string::insert here at -O2.
  const std::string digits = std::to_string(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever the digits still to come are a multiple of three: in 1234567, before
    // the 2 and the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

std::string Size(long double bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 6) {
    bytes /= 1024;
    ++unit;
  }
  char text[64];
  // Whole values get no decimal: 2^31 bytes gives "2 GiB", while 1,536 gives "1.5 KiB", and
  // 15,000, about 14.6 KiB, is rounded to "15 KiB".
  if (unit == 0 || bytes == static_cast<long double>(static_cast<std::uint64_t>(bytes))) {
    std::snprintf(text, sizeof text, "%.0Lf %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, bytes < 10 ? "%.1Lf %s" : "%.0Lf %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string Truncated(std::uint64_t size, std::uint64_t needed, bool atLeast) {
  return "truncated after " + Count(size) + " of " + (atLeast ? "at least " : "") + Count(needed) + " bytes";
}

Result TooLarge(std::uint64_t width, std::uint64_t height, std::uint64_t beside) {
  // Starting from 4.0L makes the whole product floating-point; in 64-bit integers, two sides of
  // 2^33 would wrap to 0 bytes.
  const long double bytes = 4.0L * width * height + beside;
  NoteRefusal(Count(width) + " x " + Count(height) + " needs " + Size(bytes) + " to decode, more than the " +
              Size(static_cast<long double>(kDecodeBudget)) + " allowed");
  return Result::kTooLarge;
}

Result TooMuchWork(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes) {
  NoteRefusal(Count(width) + " x " + Count(height) + " is more work to decode than a file of " + Count(fileBytes) +
              " bytes is allowed");
  return Result::kTooLarge;
}

}  // namespace picture
