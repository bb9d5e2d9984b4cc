/*
 * Spreads one channel's samples over the profile, leaving the other channels' positions alone.
 */
#include "tplxapi/capture/frames/profile.h"

void PlaceProfileSamples(std::span<uint16_t, 36> profile, unsigned channel,
                         const std::array<uint16_t, kProfileSamplesPerChannel>& samples) {
    if (channel > 3) return;
    for (size_t i = 0; i < samples.size(); ++i) {
        // Channel 3, sample 7: 3 + 12 + 20 = 35, the last position.
        const size_t at = channel + 4 * (i / 2) + 20 * (i % 2);
        if (at < profile.size()) profile[at] = samples[i];
    }
}
