// Why the program's last step failed, in a user's words, for standard error.
//
// The Windows calls report failure by a status alone (GDI+'s Status, WGL's
// FALSE), and the program's box names only the step. The layer's own code notes
// the cause where it sees it (the file and what was wrong with it, what the
// driver said) and MessageBoxA writes it on the line after the box's text, then
// forgets it. Nothing is shown in the box itself: it keeps the program's text.
#pragma once

#include <string>
#include <utility>

namespace layer {

inline std::string& FailureReasonSlot() {
  static std::string reason;
  return reason;
}

// Replaces any reason noted before.
inline void NoteFailureReason(std::string reason) { FailureReasonSlot() = std::move(reason); }

inline void ClearFailureReason() { FailureReasonSlot().clear(); }

// The noted reason (empty if none), forgotten once taken.
inline std::string TakeFailureReason() { return std::exchange(FailureReasonSlot(), std::string()); }

}  // namespace layer
