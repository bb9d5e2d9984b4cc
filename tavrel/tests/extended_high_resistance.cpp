/*
 * Judges a sensor by comparing a fresh full raw image with a reference image that was supplied or
 * is averaged from new captures. Run first settles the reference, asking the operator if the
 * settings say so, then has the inner FullRawCapacitanceTest capture an image and passes it to
 * ComputeDeviations. The pixel, receiver and transmitter deviations are each checked against their
 * own part of one limit table, with button electrodes left out. Run leaves the deviations in
 * members that Report logs, so Report has to follow it.
 */
#include "tavrel/tests/extended_high_resistance.h"

#include <algorithm>
#include <climits>
#include <iostream>

#include "tavrel/common/console_message.h"
#include "tavrel/common/text.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"
#include "tavrel/log/writers.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/tests/deviation.h"

using Pellumo::ConfigFile::Matrix;

namespace {

constexpr const char* kPromptWithReference =
    "\n\t Reference image data is available, \n\t enter 'yes' to use existing refernce image \n\t\t or \n\t 'no' to "
    "collect new reference image.\n\t\t";
constexpr const char* kPromptWithoutReference =
    "\n\t Reference image is not available, \n\t enter 'yes' to collect refernce image \n\t\t or \n\t 'no' to exit "
    "the test execution.\n\t\t";
constexpr const char* kPromptSamples = "\n\t Enter the number of samples to be collected.\n\t\t";
constexpr const char* kInvalidSamples = "\n\t Invalid number of samples, exiting test execution.\n";

// The answer's leading decimal digits (0 without any), held at INT_MAX.
int LeadingNumber(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Capping after each digit keeps the next multiplication within long long, so a very long
        // answer ends at INT_MAX. An answer of "12abc" gives 12, and "-3" gives 0 because it does
        // not start with a digit.
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(value);
}

bool ShapesMatch(const Matrix& a, const Matrix& b) {
    if (a.rows != b.rows || a.columns != b.columns || a.values.size() != b.values.size()) return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (a.values[i].size() != b.values[i].size()) return false;
    }
    return true;
}

}  // namespace

ExtendedHighResistanceTest::ExtendedHighResistanceTest(const TestSettings& settings,
                                                       const Pellumo::ConfigFile::PairMatrix* fullRawLimit,
                                                       const Matrix& extendedLimit, const Matrix* reference)
    : captureTest_(std::make_unique<FullRawCapacitanceTest>(settings, fullRawLimit)),
      askForUserInputs_(settings.AskForUserInputs),
      out_(&std::cout),
      in_(&std::cin) {
    ApplySettings(settings);
    testCode_ = 31;
    testName_ = "ExtendedHighResistanceTest";
    reportType_ = 0;
    sixteenBitValues_ = false;
    failureNotation_ = kNotationTransmitterReceiver;
    SetExtendedLimits(extendedLimit);
    if (reference != nullptr) SetReference(*reference);
}

void ExtendedHighResistanceTest::SetReference(const Matrix& reference) {
    reference_ = std::make_unique<Matrix>(reference);
}

// Keeps the whole table and also splits out its edges. For a 3 x 4 table the transmitter limits
// are the last column's three values and the receiver limits the last row's four. Both lists end
// with the same corner value, which CheckElectrodes does not apply to an electrode.
void ExtendedHighResistanceTest::SetExtendedLimits(const Matrix& limit) {
    extendedLimit_ = limit;
    transmitterLimits_.clear();
    receiverLimits_.clear();
    if (limit.rows <= 0 || limit.columns <= 0) return;
    for (int r = 0; r < limit.rows; ++r) transmitterLimits_.push_back(limit.At(r, limit.columns - 1));
    for (int c = 0; c < limit.columns; ++c) receiverLimits_.push_back(limit.At(limit.rows - 1, c));
}

int32_t ExtendedHighResistanceTest::CollectReference(const std::string& serialNumber, int count) {
    // The old reference is dropped first, so a failed collection leaves none and Run then stops at
    // its check for a reference.
    reference_.reset();
    if (count < 1) return kResultFail;
    std::unique_ptr<Matrix> sum;
    for (int sample = 0; sample < count; ++sample) {
        Matrix image(ReadRowCount(serialNumber), ReadColumnCount(serialNumber));
        // The returned code is ignored on purpose of use: an image that fails the full raw limits
        // still counts as a sample, and ImageCaptured decides whether there is one.
        captureTest_->CaptureImage(serialNumber, image);
        // An image that was not captured, or that differs in size, would spoil the average.
        if (!captureTest_->ImageCaptured() || image.rows == 0 || image.columns == 0) {
            ReportProblem("Reference sample " + std::to_string(sample + 1) + " gave no image: no reference image");
            return kResultFail;
        }
        if (!sum) {
            sum = std::make_unique<Matrix>(image);
            continue;
        }
        if (!ShapesMatch(*sum, image)) {
            ReportProblem("Reference sample " + std::to_string(sample + 1) + " is " + std::to_string(image.rows) +
                          " x " + std::to_string(image.columns) + ", the first " + std::to_string(sum->rows) + " x " +
                          std::to_string(sum->columns) + ": no reference image");
            return kResultFail;
        }
        for (size_t i = 0; i < image.values.size(); ++i) {
            for (size_t j = 0; j < image.values[i].size(); ++j) sum->values[i][j] += image.values[i][j];
        }
    }
    for (auto& row : sum->values) {
        // The sum becomes an average with three decimals: samples of 1.0, 1.0 and 2.0 add up to
        // 4.0 and are stored as 1.333.
        for (double& value : row) value = RoundTo3Decimals(value / count);
    }
    reference_ = std::move(sum);
    return kResultPass;
}

int32_t ExtendedHighResistanceTest::AskForReference(const std::string& serialNumber, bool& collected) {
    collected = false;
    const bool haveReference = reference_ != nullptr;
    // Colour needs both a capable console and output that still goes to std::cout, so a stream set
    // through SetConsole gets none.
    const bool colour = out_ == &std::cout && ConsoleHasColour();
    ConsoleMessage question{ConsoleMessage::kQuestionOther, haveReference ? kPromptWithReference : kPromptWithoutReference,
                            {}};
    question.Show(*out_, *in_, colour);
    // The two prompts take opposite answers: with a reference present only "no" leads to a
    // collection, and without one only "yes" does. Other answers leave collected false, so Run
    // goes on with the reference it has, or stops if there is none.
    if (ToLower(question.answer) != (haveReference ? "no" : "yes")) return kResultFail;
    ConsoleMessage samples{ConsoleMessage::kQuestionOther, kPromptSamples, {}};
    samples.Show(*out_, *in_, colour);
    const int count = LeadingNumber(samples.answer);
    if (count < 1) {
        ConsoleMessage{ConsoleMessage::kSuccess, kInvalidSamples, {}}.Show(*out_, *in_, colour);
        return kResultFail;
    }
    collected = true;
    return CollectReference(serialNumber, count);
}

int32_t ExtendedHighResistanceTest::Run(const std::string& serialNumber) {
    int32_t result = kResultFail;
    // A run that stops early must not judge or report an earlier device's deviations.
    transmitterDeviations_.clear();
    receiverDeviations_.clear();
    pixelResult_ = Matrix();
    if (askForUserInputs_) {
        bool collected = false;
        const int32_t asked = AskForReference(serialNumber, collected);
        // Only an attempted collection replaces the starting fail. The measurement below sets the
        // result anew once it gets as far as the checks.
        if (collected) result = asked;
    }
    if (!reference_) return result;

    uint8_t query10 = 0;
    // Only a successful read with one of the low three bits set stops the run: 0x02 stops it,
    // while 0x08 or a failed read lets it continue.
    if (ReadNamedRegister(serialNumber, Registers::kF54Query10, &query10, 1) == kTavrelSuccess && (query10 & 0x07)) {
        ReportProblem("Not measured: the device does not take this measurement (F54 query 10 is " +
                      std::to_string(query10) + ")");
        return result;
    }

    rows_ = ReadRowCount(serialNumber);
    columns_ = ReadColumnCount(serialNumber);
    Matrix image(rows_, columns_);
    captureTest_->CaptureImage(serialNumber, image);
    if (!captureTest_->ImageCaptured() || image.rows == 0 || image.columns == 0) {
        ReportProblem("No image was captured: nothing to compare with the reference image");
        return kResultFail;
    }
    // The captured image's size replaces the one read before the capture, because the pass map,
    // the pixel loop and the report table all use rows_ and columns_.
    rows_ = image.rows;
    columns_ = image.columns;

    Deviations deviations = ComputeDeviations(image, *reference_);
    const bool colour = out_ == &std::cout && ConsoleHasColour();
    for (const std::string& message : deviations.messages) {
        ConsoleMessage{ConsoleMessage::kError, message, {}}.Show(*out_, *in_, colour);
    }
    receiverDeviations_ = deviations.receivers;
    transmitterDeviations_ = deviations.transmitters;

    const ElectrodeList transmitters = ReadTransmitterElectrodes(serialNumber);
    const ElectrodeList receivers = ReadReceiverElectrodes(serialNumber);
    const Exclusions exclusions = ButtonExclusions(serialNumber, transmitters, receivers);

    // The three checks all run even after one fails, so failures_ gathers the failing pixels,
    // receivers and transmitters together.
    result = CheckPixels(deviations.pixels, transmitters, receivers, exclusions) ? kResultPass : kResultFail;
    if (!CheckElectrodes(receiverDeviations_, receiverLimits_, receivers, exclusions.receivers, true)) {
        result = kResultFail;
    }
    if (!CheckElectrodes(transmitterDeviations_, transmitterLimits_, transmitters, exclusions.transmitters, false)) {
        result = kResultFail;
    }
    // A computation that stopped early leaves zeros for the pixels and no electrode deviations,
    // which could satisfy the checks, so it is failed here explicitly.
    if (!deviations.completed) result = kResultFail;

    pixelResult_ = deviations.pixels;
    ::MapFailuresToElectrodes(failures_, transmitters, receivers);
    // Each failure once, in the order found.
    Failures unique;
    for (const auto& failure : failures_) {
        if (std::find(unique.begin(), unique.end(), failure) == unique.end()) unique.push_back(failure);
    }
    failures_ = std::move(unique);
    return result;
}

// Finds the button electrodes that the checks skip, using the transmitter and receiver pairs in
// F1A control 3. A pair counts only if both its electrodes are in the sensor's lists. A failed
// register read returns no exclusions, so everything is then judged.
ExtendedHighResistanceTest::Exclusions ExtendedHighResistanceTest::ButtonExclusions(
    const std::string& serialNumber, const ElectrodeList& transmitters, const ElectrodeList& receivers) {
    Exclusions exclusions;
    uint8_t query0 = 0;
    if (ReadNamedRegister(serialNumber, Registers::kF1AQuery0, &query0, 1) != kTavrelSuccess) return exclusions;
    // The low three bits hold the number of buttons less one: 0x03 gives four buttons and a read
    // of eight bytes, two for each.
    const size_t buttons = static_cast<size_t>(query0 & 0x07) + 1;
    std::vector<uint8_t> pairs(2 * buttons, 0xFF);
    if (ReadNamedRegister(serialNumber, Registers::kF1AControl3, pairs.data(), static_cast<uint32_t>(pairs.size())) !=
        kTavrelSuccess) {
        return exclusions;
    }
    const auto end = std::find(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(buttons), uint8_t{0xFF});
    const size_t pairCount = end == pairs.begin() + static_cast<std::ptrdiff_t>(buttons)
                                 ? buttons
                                 : static_cast<size_t>(end - pairs.begin()) / 2;
    std::set<std::pair<uint8_t, uint8_t>> buttonPairs;
    for (size_t n = 0; n < pairCount; ++n) buttonPairs.emplace(pairs[2 * n], pairs[2 * n + 1]);
    for (uint8_t t : transmitters) {
        for (uint8_t r : receivers) {
            if (!buttonPairs.count({t, r})) continue;
            exclusions.pixels.emplace(t, r);
            exclusions.receivers.insert(r);
            exclusions.transmitters.insert(t);
        }
    }
    return exclusions;
}

bool ExtendedHighResistanceTest::CheckPixels(const Matrix& pixels, const ElectrodeList& transmitters,
                                             const ElectrodeList& receivers, const Exclusions& exclusions) {
    passMap_ = std::make_unique<Pellumo::ConfigFile::BitMatrix>(rows_, columns_);
    // The limit's last row and column hold the electrode limits, not pixel limits.
    const int limitRows = extendedLimit_.rows - 1;
    // A 5 x 9 limit table covers 4 x 8 pixels. An empty table gives -1 here, so no pixel is
    // covered.
    const int limitColumns = extendedLimit_.columns - 1;
    bool passed = true;
    bool uncovered = false;
    for (int i = 0; i < rows_; ++i) {
        for (int j = 0; j < columns_; ++j) {
            // Exclusions name electrodes: compare the electrodes at this position.
            const auto ti = static_cast<size_t>(i);
            const auto rj = static_cast<size_t>(j);
            if (ti < transmitters.size() && rj < receivers.size() &&
                exclusions.pixels.count({transmitters[ti], receivers[rj]})) {
                // An excluded pixel gets neither a pass map entry nor a failure, and does not
                // count as uncovered.
                continue;
            }
            // A pixel outside the limits fails instead of being skipped. Testing this first also
            // keeps the limit lookup below within the table.
            const bool covered = i < limitRows && j < limitColumns;
            uncovered = uncovered || !covered;
            // Written so that a value that is not a number (in the limit, the
            // reference or the image) fails.
            const bool pass = covered && pixels.At(i, j) >= extendedLimit_.At(i, j);
            passMap_->Set(i, j, pass);
            if (!pass) {
                failures_.emplace_back(i, j);
                passed = false;
            }
        }
    }
    if (uncovered) {
        ReportProblem("The limits cover " + std::to_string(std::max(limitRows, 0)) + " x " +
                      std::to_string(std::max(limitColumns, 0)) + " pixels of " + std::to_string(rows_) + " x " +
                      std::to_string(columns_));
    }
    return passed;
}

bool ExtendedHighResistanceTest::CheckElectrodes(const std::vector<double>& deviations,
                                                 const std::vector<double>& limits, const ElectrodeList& electrodes,
                                                 const std::set<uint8_t>& excluded, bool receivers) {
    // The last limit is the table's corner, not an electrode's.
    const size_t covered = limits.empty() ? 0 : limits.size() - 1;
    bool passed = true;
    for (size_t k = 0; k < deviations.size(); ++k) {
        // A position beyond the electrode list cannot be matched to an exclusion, so it is judged.
        if (k < electrodes.size() && excluded.count(electrodes[k])) continue;
        if (k < covered && deviations[k] <= limits[k]) continue;  // NaN fails
        if (k >= covered) {
            ReportProblem(std::string(receivers ? "Receiver " : "Transmitter ") + std::to_string(k) +
                          " has no limit");
        }
        // The electrode itself, not a pixel of its line: the other coordinate is
        // left out (-1), and the log names it "R<n>" or "T<n>".
        const auto index = static_cast<int32_t>(k);
        if (receivers) {
            failures_.emplace_back(-1, index);
        } else {
            failures_.emplace_back(index, -1);
        }
        passed = false;
    }
    return passed;
}

// Logs what the last Run kept, reading the electrode lists again for the labels. Transmitter
// deviations form the extra column because each belongs to an image row, and receiver deviations
// form the extra row. After a run that stopped before comparing, both are empty.
void ExtendedHighResistanceTest::Report(const std::string& serialNumber) {
    ValueTableExtras extras;
    extras.columnLabels = ElectrodeLabels(ReadReceiverElectrodes(serialNumber));
    extras.rowLabels = ElectrodeLabels(ReadTransmitterElectrodes(serialNumber));
    extras.extraColumn = transmitterDeviations_;
    extras.extraRow = receiverDeviations_;
    extras.extraColumnTitle = "TxROE";
    extras.extraRowTitle = "RxROE";
    // The column count is passed before the row count here, the reverse of the Matrix constructor.
    LogValueTable(LogBuffer::Instance(), extendedLimit_, pixelResult_, extras, static_cast<uint32_t>(columns_),
                  static_cast<uint32_t>(rows_));
}
