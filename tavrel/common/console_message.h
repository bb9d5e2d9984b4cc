#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// A message to the operator in its kind's colour; questions read an answer.
struct ConsoleMessage {
    enum Kind : int32_t { kSuccess = 0, kError = 1, kQuestion = 2, kQuestionOther = 3 };

    int32_t kind = kSuccess;
    std::string message;
    // One whitespace-delimited word, filled by Show for the two question kinds.
    std::string answer;

    // On standard output and input; coloured only when standard output is a terminal.
    void Show();
    // Success in bright green, errors in bright red, questions uncoloured; the
    // colour is reset after the message.
    void Show(std::ostream& out, std::istream& in, bool colour);
};

// Writes the text in the colour of a message kind (success bright green, error
// bright red, others uncoloured) when colour is on, resetting it afterwards.
void WriteInColour(std::ostream& out, int32_t kind, const std::string& text, bool colour);
// Whether standard output is a terminal that takes colours.
bool ConsoleHasColour();
