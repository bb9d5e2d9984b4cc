// The sensor's dimensions and electrode lists, and failure positions mapped to electrodes.

#include <gtest/gtest.h>

#include "sensor/sensor_bench.h"
#include "tavrel/sensor/electrodes.h"

namespace electrodes_test {

using namespace sensor_bench;

// The expected lists are consecutive electrode numbers: 30 transmitters from 2 to 31 and 18
// receivers from 40 to 57. They must agree with the packets the scenario writes for F55.
TEST(ElectrodesTest, TheBenchModuleReportsItsDimensionsAndElectrodes) {
    SensorBench* bench = SensorBench::Get();
    ASSERT_NE(bench, nullptr);
    const std::string& serial = bench->Serial(kHealthy);
    EXPECT_EQ(ReadRowCount(serial), kRows);
    EXPECT_EQ(ReadColumnCount(serial), kColumns);
    ElectrodeList transmitters, receivers;
    for (int k = 0; k < kRows; ++k) transmitters.push_back(static_cast<uint8_t>(kFirstTransmitter + k));
    for (int k = 0; k < kColumns; ++k) receivers.push_back(static_cast<uint8_t>(kFirstReceiver + k));
    EXPECT_EQ(ReadTransmitterElectrodes(serial), transmitters);
    EXPECT_EQ(ReadReceiverElectrodes(serial), receivers);
    // An unknown device has no lists and no dimensions.
    EXPECT_TRUE(ReadReceiverElectrodes("NO-SUCH-DEVICE").empty());
    EXPECT_EQ(ReadRowCount("NO-SUCH-DEVICE"), 0);
}

// Each half of a position is mapped on its own. {1, 2} becomes {11, 22}, while {2, 1} keeps its
// row 2, as the transmitter list has only indexes 0 and 1, and its column 1 becomes 21. {5, 9}
// lies beyond both lists, and the negative pair must not be used as an index.
TEST(ElectrodesTest, PositionsBeyondAListStayAsTheyAre) {
    Failures failures = {{0, 0}, {1, 2}, {2, 1}, {5, 9}, {-1, -1}};
    MapFailuresToElectrodes(failures, {10, 11}, {20, 21, 22});
    EXPECT_EQ(failures, (Failures{{10, 20}, {11, 22}, {2, 21}, {5, 9}, {-1, -1}}));
}

}  // namespace electrodes_test
