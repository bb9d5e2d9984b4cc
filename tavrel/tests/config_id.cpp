/*
 * Reads four bytes from F34 control 0 and passes only when they equal the first four bytes of the
 * expected data. Run does the comparison and builds the report text on each path, while Report
 * only appends that text to the log, so Run has to come first.
 */
#include "tavrel/tests/config_id.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "tavrel/device/registry/named_access.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/runner/checks.h"

namespace {

constexpr uint8_t kConfigIdPresentBit = 0x04;

std::string ConfigIdBytes(const std::array<uint8_t, 4>& bytes) {
    std::string text;
    for (uint8_t byte : bytes) text += ByteText(byte);
    return text;
}

std::string ConsoleBytes(const std::array<uint8_t, 4>& bytes) {
    std::string text;
    char number[8];
    for (uint8_t byte : bytes) {
        std::snprintf(number, sizeof number, " %x", static_cast<unsigned>(byte));
        text += number;
    }
    return text;
}

}  // namespace

ConfigIDTest::ConfigIDTest() {
    testCode_ = 26;
    testName_ = "ConfigIDTest";
}

int32_t ConfigIDTest::Run(const std::string& serialNumber) {
    expectedId_.fill(0);
    // A limit shorter than the ID gives nothing to compare with.
    if (expectedData_.size() < expectedId_.size()) {
        report_ = "  Config ID Expected : the limit 'ID' holds " + std::to_string(expectedData_.size()) +
                  " bytes; 4 are needed";
        return kResultFail;
    }
    // Extra expected bytes are ignored: of a six-byte limit only the first four are compared.
    std::copy_n(expectedData_.begin(), expectedId_.size(), expectedId_.begin());
    int32_t result = kResultFail;
    bool haveActual = false;
    std::array<uint8_t, 4> actual{};
    uint8_t properties = 0;
    // The chain stops at the first step that fails: control 0 is read only if query 1 could be
    // read and has the present bit set, so properties of 0x07 go on and 0x03 does not. A stop
    // leaves haveActual false and the result a fail.
    if (ReadNamedRegister(serialNumber, Registers::kF34Query1, &properties, 1) == 0 &&
        (properties & kConfigIdPresentBit) != 0 &&
        ReadNamedRegister(serialNumber, Registers::kF34Control0, actual.data(), 4) == 0) {
        haveActual = true;
        result = actual == expectedId_ ? kResultPass : kResultFail;
        std::cout << "\n Expected ConfigID :" << ConsoleBytes(expectedId_) << " Actual ConfigID "
                  << ConsoleBytes(actual) << "\n";
        std::cout.flush();
    }
    std::string text = result == kResultPass ? "  Config ID :" : "  Config ID Expected :";
    text += " 0x" + ConfigIdBytes(expectedId_);
    if (result == kResultFail) {
        text += " Actual :";
        text += haveActual ? "0x" + ConfigIdBytes(actual) : " Can not get ConfigID from device ";
    }
    report_ = text;
    return result;
}

void ConfigIDTest::Report(const std::string&) {
    LogBuffer::Instance() << report_;
}
