// How one unit of work ended: an execute file, one delivery of a mail, one
// stored netmail, one article. Each outcome is named for what then happens
// to the unit's input.
//
//   outcome          input                      when
//   kDone            goes: the next stage holds  the work is done
//                    the work
//   kTryAgainLater   stays where it is, pending  a failure that a later run
//                                                may not meet (a full disk, a
//                                                missing directory)
//   kSetAside        is kept out of the way of   no later run can do better
//                    later runs (logged)         (a data file that is absent,
//                                                mail that can be neither
//                                                delivered nor returned)
//   kRefused         goes, undone (logged)       the work must not be done
#pragma once

namespace kelpie {

enum class Outcome {
  kDone,
  kTryAgainLater,
  kSetAside,
  kRefused,
};

/// The outcome of a unit made of several pieces (the recipients of one
/// job): the one that keeps most of the input. A piece to try again keeps
/// the unit pending, else one to set aside sets it aside, else one refused
/// makes it refused; only when every piece is done is the unit done.
constexpr Outcome CombineOutcomes(Outcome a, Outcome b) {
  auto rank = [](Outcome o) {
    switch (o) {
      case Outcome::kTryAgainLater:
        return 3;
      case Outcome::kSetAside:
        return 2;
      case Outcome::kRefused:
        return 1;
      case Outcome::kDone:
        return 0;
    }
    return 3;
  };
  return rank(a) >= rank(b) ? a : b;
}

/// "done", "try again later", "set aside", "refused": for log lines.
constexpr const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return "done";
    case Outcome::kTryAgainLater:
      return "try again later";
    case Outcome::kSetAside:
      return "set aside";
    case Outcome::kRefused:
      return "refused";
  }
  return "?";
}

}  // namespace kelpie
