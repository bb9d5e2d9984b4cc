#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorin/classify/checker.h"

namespace quorin {

// What the main sequence does with a device its classifier matched.
enum ClassifierAction : int32_t {
    ActionSuccess = 0,
    ActionFailure = 1,
    ActionReflash = 2,
    ActionExternalTool = 3,
    ActionReflashThenExternalTool = 4,
};

// A named set of conditions; it matches when every one of them does.
class Classifier {
  public:
    Classifier(const char* classifierName, int32_t classifierAction, int32_t firstId, int32_t secondId)
        : id1(firstId), id2(secondId), name(classifierName ? classifierName : ""), action(classifierAction) {}

    void AddChecker(std::shared_ptr<PropertyChecker> checker) { checkers.push_back(std::move(checker)); }
    // Stops at the first condition that does not match.
    bool AllMatched() const;

    std::vector<std::shared_ptr<PropertyChecker>> checkers;
    int32_t id1;
    int32_t id2;
    std::string name;
    int32_t action;
};

}  // namespace quorin
