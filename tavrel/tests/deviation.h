#pragma once

#include <string>
#include <vector>

#include "tavrel/limits/records.h"

// How far an image deviates from a reference image once per-column and
// per-row median offsets are removed.
struct Deviations {
    bool completed = false;
    // Pixel deviations, image-sized (zeros when the computation stopped early).
    Pellumo::ConfigFile::Matrix pixels;
    std::vector<double> receivers;     // one per column
    std::vector<double> transmitters;  // one per row
    // Why it stopped, for the operator (error messages, in order).
    std::vector<std::string> messages;
};

// The value times 1000, rounded half away from zero, divided by 1000.
double RoundTo3Decimals(double value);
// The middle value, or the mean of the two middle ones; 0 for no values.
double Median(std::vector<double> values);

Deviations ComputeDeviations(const Pellumo::ConfigFile::Matrix& image, const Pellumo::ConfigFile::Matrix& reference);
