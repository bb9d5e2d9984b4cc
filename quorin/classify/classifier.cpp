/*
 * Runs the checkers in list order; an empty list counts as a match.
 */
#include "quorin/classify/classifier.h"

namespace quorin {

bool Classifier::AllMatched() const {
    for (const auto& checker : checkers) {
        if (checker->Check() != PropertyChecker::Matched) return false;
    }
    return true;
}

}  // namespace quorin
