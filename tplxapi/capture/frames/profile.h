#pragma once

#include <array>
#include <cstdint>
#include <span>

// An ADC profile: 36 positions filled from one data sub-packet per channel.
// Sample i of channel c goes to c + 4 x (i div 2) + 20 x (i mod 2).
inline constexpr size_t kProfileSamplesPerChannel = 9;

void PlaceProfileSamples(std::span<uint16_t, 36> profile, unsigned channel,
                         const std::array<uint16_t, kProfileSamplesPerChannel>& samples);
