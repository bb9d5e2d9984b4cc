/*
 * Translates a classifier's Action text into an action code and up to two IDs. The two fixed words
 * are matched whole and in exact case; other text is split at minus signs, and the number of
 * pieces picks the form. Every faulty path returns before action is set, so it keeps its default.
 */
#include "quorin/config/loading/action.h"

#include <vector>

#include "quorin/classify/classifier.h"
#include "quorin/commonlib/utility/text.h"

using commonlib::utility::integerOf;

ParsedAction ParseAction(std::string_view text) {
    ParsedAction parsed;
    if (text == "Success") return parsed;
    if (text == "Failure") {
        parsed.action = quorin::ActionFailure;
        return parsed;
    }
    if (text.empty()) {
        parsed.fault = " does not define Action";
        return parsed;
    }
    const std::vector<std::string> pieces = commonlib::utility::splitAtMinus(text);
    // A negative ID cannot be written, as "Reflash--1" splits into three pieces.
    if (pieces.size() == 2) {
        if (pieces[0] == "Reflash") {
            parsed.action = quorin::ActionReflash;
        } else if (pieces[0] == "ExternalTool") {
            parsed.action = quorin::ActionExternalTool;
        } else {
            parsed.fault = " has Action (" + pieces[0] + ") which is not supported";
            return parsed;
        }
        // Text that is no number gives ID 0 without a fault.
        parsed.id1 = integerOf(pieces[1]);
        return parsed;
    }
    if (pieces.size() == 4) {
        if (pieces[0] != "Reflash" || pieces[2] != "ExternalTool") {
            parsed.fault = " has Action (" + std::string(text) + ") which is not supported";
            return parsed;
        }
        // "Reflash-2-ExternalTool-5" gives id1 = 2 and id2 = 5.
        parsed.action = quorin::ActionReflashThenExternalTool;
        parsed.id1 = integerOf(pieces[1]);
        parsed.id2 = integerOf(pieces[3]);
        return parsed;
    }
    parsed.fault = " has invalid Action format ('-' is not found)";
    return parsed;
}
