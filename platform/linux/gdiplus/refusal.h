// Why a decode refused its file, in a user's words, for the line the program
// writes on standard error after its failure box ("truncated after 1,234 of
// 5,678 bytes", "TIFF compression 34712 is not read").
//
// A decoder notes the cause where it sees it and returns its result as
// before; Decode forgets any earlier note when it starts, and gives a general
// one ("damaged PNG data") when a decoder noted none. The GDI+ layer puts the
// file's name in front. One note per thread: the last decode's.
#pragma once

#include <cstdint>
#include <string>

#include "picture.h"

namespace picture {

// Replaces any reason noted before.
void NoteRefusal(std::string why);
// Notes `why` unless a reason is noted already (the first cause seen is the
// one that counts, not what it led to).
void NoteRefusalOnce(std::string why);
bool HasRefusal();
// The noted reason (empty if none), forgotten once taken.
std::string TakeRefusal();

// `why` noted; `result` returned, for `return Refuse(Result::kCorrupt, "...")`.
inline Result Refuse(Result result, std::string why) {
  NoteRefusal(std::move(why));
  return result;
}

// The words of the common refusals.
// "1,234": a count with its thousands apart.
std::string Count(std::uint64_t value);
// "2.0 GiB", "512 MiB", "17 EiB": a size in the unit that suits it.
std::string Size(long double bytes);
// "truncated after 1,234 of 5,678 bytes" (`needed` counted from the file's
// start; `atLeast` when more may be needed beyond it).
std::string Truncated(std::uint64_t size, std::uint64_t needed, bool atLeast = false);
// "W x H needs N to decode, more than the 2 GiB allowed": the picture's
// storage, 4 bytes a pixel, with `beside` bytes the decoder holds besides.
Result TooLarge(std::uint64_t width, std::uint64_t height, std::uint64_t beside = 0);
// "W x H is more work to decode than a file of N bytes is allowed".
Result TooMuchWork(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes);

}  // namespace picture
