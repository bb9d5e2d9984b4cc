#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A classifier's "Action" text: "Success", "Failure", "Reflash-n",
// "ExternalTool-n" or "Reflash-n-ExternalTool-m".
struct ParsedAction {
    int32_t action = 0;  // a quorin::ClassifierAction
    int32_t id1 = 0;
    int32_t id2 = 0;
    // Empty when the text is good; otherwise the fault, and the action is Success.
    std::string fault;
};

ParsedAction ParseAction(std::string_view text);
