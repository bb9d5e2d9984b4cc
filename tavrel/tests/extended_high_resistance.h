#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/sensor/sensor_test.h"
#include "tavrel/tests/full_raw.h"

// Compares a fresh full raw capacitance image with a reference image: after
// per-column and per-row median offsets are removed, each pixel must not fall
// below its limit and each receiver and transmitter offset must not exceed
// its limit. The reference comes from the workbook or is collected here,
// averaged over several captures, when the operator asks for it.
class ExtendedHighResistanceTest : public ISensorTest {
  public:
    // `fullRawLimit` is the "FullRawCapacitance" pair matrix (not owned) for
    // the captures; `extendedLimit` the "ExtendedHighResistance" value matrix
    // (copied): its body one limit per pixel, its last column one per
    // transmitter, its last row one per receiver. `reference` (copied when
    // given) is the reference image sheet.
    ExtendedHighResistanceTest(const TestSettings& settings, const Pellumo::ConfigFile::PairMatrix* fullRawLimit,
                               const Pellumo::ConfigFile::Matrix& extendedLimit,
                               const Pellumo::ConfigFile::Matrix* reference);

    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    void SetReference(const Pellumo::ConfigFile::Matrix& reference);
    void SetExtendedLimits(const Pellumo::ConfigFile::Matrix& limit);
    // Captures `count` images and keeps their average as the reference; 1, or 2
    // (and no reference) when a capture gave no image or one of another size.
    int32_t CollectReference(const std::string& serialNumber, int count);

    // Where the operator's prompts go and their answers come from (standard output and input by default).
    void SetConsole(std::ostream& out, std::istream& in) {
        out_ = &out;
        in_ = &in;
    }

    FullRawCapacitanceTest& CaptureTest() { return *captureTest_; }
    const Pellumo::ConfigFile::Matrix* Reference() const { return reference_.get(); }
    const Pellumo::ConfigFile::Matrix& PixelResult() const { return pixelResult_; }
    const std::vector<double>& TransmitterDeviations() const { return transmitterDeviations_; }
    const std::vector<double>& ReceiverDeviations() const { return receiverDeviations_; }
    const std::vector<double>& TransmitterLimits() const { return transmitterLimits_; }
    const std::vector<double>& ReceiverLimits() const { return receiverLimits_; }

  private:
    // Button electrodes, which the checks leave out.
    struct Exclusions {
        std::set<std::pair<uint8_t, uint8_t>> pixels;  // (transmitter, receiver)
        std::set<uint8_t> receivers;
        std::set<uint8_t> transmitters;
    };

    // The operator's choice: 1 or 2 from a collection, 0 when nothing was collected.
    int32_t AskForReference(const std::string& serialNumber, bool& collected);
    Exclusions ButtonExclusions(const std::string& serialNumber, const ElectrodeList& transmitters,
                                const ElectrodeList& receivers);
    bool CheckPixels(const Pellumo::ConfigFile::Matrix& pixels, const ElectrodeList& transmitters,
                     const ElectrodeList& receivers, const Exclusions& exclusions);
    // One electrode axis; `receivers` picks the axis (their failures are columns).
    bool CheckElectrodes(const std::vector<double>& deviations, const std::vector<double>& limits,
                         const ElectrodeList& electrodes, const std::set<uint8_t>& excluded, bool receivers);

    std::unique_ptr<FullRawCapacitanceTest> captureTest_;
    std::vector<double> transmitterLimits_;
    std::vector<double> receiverLimits_;
    std::unique_ptr<Pellumo::ConfigFile::Matrix> reference_;
    uint8_t askForUserInputs_ = 0;
    Pellumo::ConfigFile::Matrix pixelResult_;
    std::vector<double> transmitterDeviations_;
    std::vector<double> receiverDeviations_;
    Pellumo::ConfigFile::Matrix extendedLimit_;
    std::ostream* out_;
    std::istream* in_;
};
