// The reading phases over the simulated memory device: grouping, the UI and
// bootloader phases, what is printed, and the step's result.
#include "quorin/run/reading_phases.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorin/commonlib/device/table.h"
#include "quorin/config/configuration.h"
#include "quorin/property/property.h"
#include "quorin/rmi4/function_map.h"

namespace reading_phases_test {

// Reads succeed with a text that tells whether the device was there and in
// which mode its map was.
class Probe : public quorin::Property {
  public:
    // The mode decides which phases may read the probe, so each test picks its case through this
    // argument.
    Probe(const char* name, quorin::PropertyMode mode) : Property(name, mode, quorin::String, 0) {}
    // The device is checked first, so a null device gives "host" whatever the map holds, and a
    // device with a null map counts as UI. Setting retrieved matters: a probe that was never read
    // is printed as "property value is not retrieved".
    Result Read(commonlib::Device* device, const RmiFunctionMap* map) override {
        ++reads;
        valueText = !device ? "host" : map && map->inBootloader ? "read in bootloader" : "read in UI";
        retrieved = true;
        return commonlib::results::kSuccess;
    }
    // Tells a skipped property (0) from one read in a single phase (1) or read again in a later
    // one (2).
    int reads = 0;
};

class ReadingPhasesTest : public ::testing::Test {
  protected:
    // The configuration gets only a raw pointer, while probes_ keeps ownership. Each probe has its
    // own heap allocation, so earlier pointers stay valid when the vector grows.
    Probe* Add(const char* name, quorin::PropertyMode mode) {
        probes_.push_back(std::make_unique<Probe>(name, mode));
        config.properties.push_back(probes_.back().get());
        return probes_.back().get();
    }
    quorin::ReadingOutcome Read() { return quorin::ReadDeviceProperties(config, map, out); }
    // The device table is shared by the whole process, so a device left registered by one test
    // would still be there for the next.
    void TearDown() override { EXPECT_TRUE(commonlib::DeviceTable::instance().empty()); }

    Configuration config;
    RmiFunctionMap map;
    std::ostringstream out;

  private:
    std::vector<std::unique_ptr<Probe>> probes_;
};

TEST_F(ReadingPhasesTest, NothingSelected) {
    // The list is not empty, yet nothing in it counts as selected. No protocol is set here either,
    // so getting 1004 rather than 5 shows that the selection is checked before the protocol.
    quorin::NullProperty placeholder("Unknown");
    config.properties.push_back(&placeholder);
    const quorin::ReadingOutcome outcome = Read();
    EXPECT_EQ(outcome.result.code, 1004);
    EXPECT_TRUE(outcome.endedEarly);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ReadingPhasesTest, UnsupportedProtocol) {
    Add("ProductID", quorin::Ui);
    const quorin::ReadingOutcome outcome = Read();
    EXPECT_EQ(outcome.result.code, 5);
    EXPECT_TRUE(outcome.endedEarly);
    EXPECT_EQ(out.str(), "The protocol specified in config file is not supported\n");
}

TEST_F(ReadingPhasesTest, SystemPropertiesNeedNoDevice) {
    // A protocol is configured, but the probe must still see a null device and the report must
    // have no [Device] section.
    config.protocol = std::make_unique<commonlib::MemoryProtocol>(false, false);
    Probe* edid = Add("EDID-ManufacturerID", quorin::System);
    const quorin::ReadingOutcome outcome = Read();
    EXPECT_EQ(outcome.result.code, 0);
    EXPECT_FALSE(outcome.endedEarly);
    EXPECT_EQ(edid->reads, 1);
    EXPECT_EQ(out.str(), "  [System Information]\n    EDID-ManufacturerID : host\n\n");
}

TEST_F(ReadingPhasesTest, ADeviceFoundInItsBootloaderSkipsTheUiPhase) {
    config.protocol = std::make_unique<commonlib::MemoryProtocol>(false, true);
    Probe* ui = Add("ProductID", quorin::Ui);
    // Eligible in both phases, but with the UI phase skipped it must be read exactly once, in the
    // bootloader.
    Probe* any = Add("FlashEnabled", quorin::UiAndBootloader);
    Probe* bl = Add("BLMoraineID", quorin::Bootloader);
    const quorin::ReadingOutcome outcome = Read();
    EXPECT_EQ(outcome.result.code, 0) << outcome.result.message << "\n" << out.str();
    EXPECT_FALSE(outcome.endedEarly);
    EXPECT_EQ(ui->reads, 0);
    EXPECT_EQ(any->reads, 1);
    EXPECT_EQ(bl->reads, 1);
    EXPECT_TRUE(map.inBootloader);
    // The skip notice precedes the report, and the unread UI property is still listed. Names are
    // padded to 20 columns: "ProductID" has 9 characters, so 11 spaces follow before the colon.
    EXPECT_EQ(out.str(),
              "  The device is in bootloader, all actions for UI properties are skipped\n"
              "  [Device]\n"
              "    Protocol            : Memory\n"
              "\n"
              "  [UI Information]\n"
              "    ProductID           : property value is not retrieved\n"
              "\n"
              "  [BL Information]\n"
              "    BLMoraineID         : read in bootloader\n"
              "\n"
              "    FlashEnabled        : read in bootloader\n"
              "\n");
}

TEST_F(ReadingPhasesTest, AnEntryFailureSkipsTheBootloaderPropertiesAndIsTheResult) {
    // The memory device's F34 never reports the bootloader running.
    config.protocol = std::make_unique<commonlib::MemoryProtocol>(false, false);
    Probe* ui = Add("ProductID", quorin::Ui);
    Probe* bl = Add("BLMoraineID", quorin::Bootloader);
    const quorin::ReadingOutcome outcome = Read();
    // Only failure is required; the exact code is left open.
    EXPECT_NE(outcome.result.code, 0);
    EXPECT_FALSE(outcome.endedEarly) << "the lists and the purpose still follow";
    EXPECT_EQ(ui->reads, 1);
    EXPECT_EQ(bl->reads, 0);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // output begins with this text.
    EXPECT_EQ(
        out.str().rfind("  The device failed to enter bootloader mode, all actions for BL properties are "
                        "skipped\n  [Device]\n",
                        0),
        0u)
        << out.str();
    // The value read in the UI phase survives the later failure to enter the bootloader.
    EXPECT_NE(out.str().find("    ProductID           : read in UI\n"), std::string::npos);
    EXPECT_NE(out.str().find("    BLMoraineID         : property value is not retrieved\n"),
              std::string::npos);
}

}  // namespace reading_phases_test
