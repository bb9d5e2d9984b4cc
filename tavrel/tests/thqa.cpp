/*
 * Reads a fixed-size blob from a device register and compares it byte for byte with the expected
 * data. Run builds the text of each outcome, error or dump, in report_, and Report only writes
 * that text to the log.
 */
#include "tavrel/tests/thqa.h"

#include <algorithm>
#include <vector>

#include "tavrel/common/text.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/runner/verdict.h"

namespace {

constexpr size_t kThqaLineBytes = 16;

}  // namespace

std::string ThqaLines(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t offset = 0; offset < bytes.size(); offset += kThqaLineBytes) {
        // Twenty bytes give a line of 16 and a last line of 4.
        const size_t count = std::min(kThqaLineBytes, bytes.size() - offset);
        text += "        " + BytesToHex(bytes.data() + offset, count) + "\n";
    }
    return text;
}

THQATest::THQATest() {
    testCode_ = 44;
    testName_ = "ThqaTest";
}

int32_t THQATest::Run(const std::string& serialNumber) {
    report_.clear();
    // The comparison below reads kBlobSize expected bytes without checking for their end, so
    // shorter data must stop here.
    if (expectedData_.size() < kBlobSize) {
        report_ = "Expected THQA BLOB (limit 'Blob') holds " + std::to_string(expectedData_.size()) + " bytes; " +
                  std::to_string(kBlobSize) + " are needed";
        return kResultFail;
    }
    std::vector<uint8_t> blob(kBlobSize, 0);
    uint8_t probe = 0;
    // A one-byte read first, so that an absent register and a failed full read get different
    // messages.
    if (ReadNamedRegister(serialNumber, Registers::kF34Control1, &probe, 1) != 0) {
        report_ = "Device does not contain THQA BLOB information";
        return kResultFail;
    }
    if (ReadNamedRegister(serialNumber, Registers::kF34Control1, blob.data(), kBlobSize) != 0) {
        report_ = "Failed to read THQA BLOB from device";
        return kResultFail;
    }
    const int32_t result =
        std::equal(blob.begin(), blob.end(), expectedData_.begin()) ? kResultPass : kResultFail;
    report_ = "\n  THQA code:\n    Expected:\n" + ThqaLines(expectedData_) + "    Actual:\n" + ThqaLines(blob) + "\n";
    return result;
}

void THQATest::Report(const std::string&) {
    LogBuffer::Instance() << report_;
}
