#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/limits/holder.h"
#include "tavrel/runner/base_test.h"

// The test object of a factory code, or null for codes without a test. The
// settings reach the tests that keep more of them than ApplySettings copies
// (the extended high-resistance test's inner capture and its operator flag).
std::unique_ptr<IBaseTest> MakeTestObject(int32_t code, const TestSettings& settings = {});

// Hands the test the limits its code takes. False, with `message` naming the
// test and the limit, when the limit is missing or holds fewer values than the
// test compares; what there is is still handed over, so the test fails on it.
bool HandOverLimits(IBaseTest& test, int32_t code, const Pellumo::ConfigFile::LimitHolder* limits,
                    std::string& message);

// A limit value as the byte a test compares: truncated toward zero, its low
// byte kept; values beyond the 32-bit range are clamped first. Not for NaN,
// which stands for no byte (HandOverLimits fails the test on it).
uint8_t LimitByte(double value);
