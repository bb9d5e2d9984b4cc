/*
 * Turns a result code into a word and a colour and prints it as a single line or as a banner. The
 * overloads without a stream write to std::cout and ask for the console's colour support at each
 * call. The printing functions return the bare word, without line breaks or frame.
 */
#include "tavrel/runner/verdict.h"

#include <iostream>

#include "tavrel/common/console_message.h"

namespace {

int32_t ColourKind(int32_t code) {
    // kResultNone and unknown codes both end in the last branch.
    return code == kResultPass   ? ConsoleMessage::kSuccess
           : code == kResultFail ? ConsoleMessage::kError
                                 : ConsoleMessage::kQuestion;  // uncoloured
}

}  // namespace

std::string ResultName(int32_t code) {
    switch (code) {
        case kResultPass: return "Pass";
        case kResultFail: return "Fail";
        case kResultNone: return "None";
        default: return "";
    }
}

std::string ResultText(int32_t code, std::ostream& out, bool colour) {
    const std::string text = ResultName(code);
    // An unknown code has an empty name, so only the line break is printed.
    WriteInColour(out, ColourKind(code), text + "\n", colour);
    out.flush();
    return text;
}

std::string ResultText(int32_t code) {
    return ResultText(code, std::cout, ConsoleHasColour());
}

std::string PrintOverallResult(int32_t code, std::ostream& out, bool colour) {
    const std::string text = ResultName(code);
    WriteInColour(out, ColourKind(code),
                  "\n\n*******************************************************************\n"
                  "***************************\t" +
                      text +
                      "\t***************************\n"
                      "*******************************************************************\n",
                  colour);
    out.flush();
    return text;
}

std::string PrintOverallResult(int32_t code) {
    return PrintOverallResult(code, std::cout, ConsoleHasColour());
}
