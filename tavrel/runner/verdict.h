#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// Test and device results.
enum TestResult : int32_t { kResultNone = 0, kResultPass = 1, kResultFail = 2 };

// "Pass", "Fail", "None", or empty for any other code.
std::string ResultName(int32_t code);

// Prints the verdict and a line break, Pass in green and Fail in red, and returns its text.
std::string ResultText(int32_t code, std::ostream& out, bool colour);
std::string ResultText(int32_t code);

// Prints the banner of a device's overall result and returns its text.
std::string PrintOverallResult(int32_t code, std::ostream& out, bool colour);
std::string PrintOverallResult(int32_t code);
