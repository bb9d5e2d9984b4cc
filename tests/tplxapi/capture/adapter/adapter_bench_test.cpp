// The capture adapters through the flat functions against the bench's adapters
// behind virtual FTDI converters: connection and version rows, queries, registers,
// monitored registers, profiles, frames and frame blocks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_brindle.h"
#include "tplxapi/capture/adapter/factory.h"
#include "tplxapi/capture/adapter/q7740_adapter.h"

namespace adapter_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Converter 0: first generation; 1: second generation; 2: Q7740.
constexpr const char* kAdapters =
    "[ftdi]\ncapture = v1\ncapture_rate = 4000\ndescription = USB BIT-SERIAL BRINDLE VER 1\n"
    "[ftdi]\ncapture = v2\ncapture_rate = 10000\ndescription = USB BIT-SERIAL BRINDLE VER 2\n"
    "[ftdi]\ncapture = q7740\ncapture_rate = 10000\ndescription = Transcapacitance Prototype 1\n";

struct Generation {
    int type;
    const char* index;
};
constexpr Generation kGenerations[] = {{100, "0"}, {101, "1"}, {102, "2"}};

struct AdapterDeleter {
    void operator()(TplxBrindle* a) const { TplxBrindle_Destroy(a); }
};
using AdapterPtr = std::unique_ptr<TplxBrindle, AdapterDeleter>;

class AdapterBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchScenario scenario;
        scenario.extra = kAdapters;
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
    }
    void TearDown() override { unsetenv("ORVANE_VIRTUAL_HW"); }

    AdapterPtr Connected(int type) {
        AdapterPtr adapter(TplxBrindle_CreateByTplxType(type));
        EXPECT_NE(adapter, nullptr);
        if (!adapter) return adapter;
        const EError result = TplxBrindle_Connect(adapter.get());
        EXPECT_EQ(result, ESuccess) << TplxBrindle_GetErrorMessage(adapter.get());
        return adapter;
    }
    std::string Control(const std::string& command) { return bench_.Control(command); }

    VbenchProcess bench_;
};

TEST_F(AdapterBenchTest, EveryGenerationConnectsWithEachVersionRow) {
    struct Row {
        uint16_t version;
        const char* description;
        bool monitoring;
    };
    const Row rows[] = {
        {1, "Bug in OCTL initialization. The oscillator may be miscalibrated.", false},
        {2, "No write access to registers 0x00..0x0A", false},
        {3, "Standard version", false},
        {4, "With the Q7730 support", false},
        {5, "Configurable shield mode on pin A0", false},
        {6, "Toggles an IO every CVI", false},
        {7, "Clock Modulation support", false},
        {8, "Supports Clock Modulation and Low Power", false},
        {9, "Supports Clock Modulation and Data Monitoring", true},
        {10, "Supports Clock Modulation and Data Monitoring", true},
        {11, "Supports Synchronized Clock Modulation and Data Monitoring", true},
        {12, "Basic version", false},
        {13, "Basic version", false},
        {14, "Basic version with data monitoring", true},
        {15, "Supports Synchronized Clock Modulation and Data Monitoring", true},
        {16, "Supports Synchronized Clock Modulation and Data Monitoring", true},
        {20, "Unknown version", false},
        {32, "Image sensor. Supports Data Monitoring", true},
    };
    for (const Generation& g : kGenerations) {
        std::unique_ptr<CTplxBrindleInterface> made = CreateBrindleAdapter(g.type);
        auto* adapter = dynamic_cast<BrindleBase*>(made.get());
        ASSERT_NE(adapter, nullptr);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("type ") + std::to_string(g.type) + " version " + std::to_string(row.version));
            ASSERT_EQ(Control(std::string("capture-version ") + g.index + " " + std::to_string(row.version)), "ok");
            ASSERT_EQ(adapter->Connect(), ESuccess) << adapter->GetErrorMessage();
            EXPECT_EQ(adapter->GetBrindleType(), g.type);
            EXPECT_EQ(adapter->VersionRecord().version, row.version);
            EXPECT_EQ(adapter->VersionRecord().description, row.description);
            EXPECT_EQ(adapter->VersionRecord().dataMonitoring, row.monitoring);
            uint16_t version = 0;
            EXPECT_EQ(adapter->QueryAsicFirmwareVersion(&version), ESuccess);
            EXPECT_EQ(version, row.version);
        }
        adapter->Disconnect();
    }
}

TEST_F(AdapterBenchTest, QueriesOfEachGeneration) {
    struct Case {
        int type;
        const char* index;
        uint16_t version;
        uint32_t moraine;
        uint16_t maskRev;
    } cases[] = {
        {100, "0", 9, 0x563412, 5},  {100, "0", 3, 0, 5},       {101, "1", 9, 0x123456, 2048},
        {101, "1", 14, 0x123456, 5}, {102, "2", 32, 0x123456, 5}, {102, "2", 12, 0x123456, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " version " + std::to_string(c.version));
        ASSERT_EQ(Control(std::string("capture-version ") + c.index + " " + std::to_string(c.version)), "ok");
        AdapterPtr adapter = Connected(c.type);
        ASSERT_NE(adapter, nullptr);
        uint32_t moraine = 1;
        EXPECT_EQ(TplxBrindle_QueryMoraine(adapter.get(), &moraine), ESuccess);
        EXPECT_EQ(moraine, c.moraine);
        uint16_t rev = 0;
        EXPECT_EQ(TplxBrindle_QueryMaskRev(adapter.get(), &rev), ESuccess);
        EXPECT_EQ(rev, c.maskRev);
        uint16_t value = 0;
        EXPECT_EQ(TplxBrindle_Query(adapter.get(), 3, &value), EErrorApiNotImplemented);
        if (c.type == 100) {
            EXPECT_EQ(TplxBrindle_Query(adapter.get(), 2, &value), EErrorApiNotImplemented);
        } else {
            EXPECT_EQ(TplxBrindle_Query(adapter.get(), 6, &value), ESuccess);
            EXPECT_EQ(value, 0x0100);
            EXPECT_EQ(TplxBrindle_Query(adapter.get(), 9, &value), c.type == 102 ? ESuccess : EErrorApiNotImplemented);
        }
    }
}

TEST_F(AdapterBenchTest, RegisterWritesWithAMaskChangeOnlyTheMaskedBits) {
    for (const Generation& g : kGenerations) {
        SCOPED_TRACE(g.type);
        AdapterPtr adapter = Connected(g.type);
        ASSERT_NE(adapter, nullptr);
        TplxBrindle* a = adapter.get();
        ASSERT_EQ(TplxBrindle_RegisterWrite(a, 0x30, 0x1234, 0xFFFF), ESuccess) << TplxBrindle_GetErrorMessage(a);
        EXPECT_EQ(Control(std::string("capture-register ") + g.index + " 0x30"), "ok 0x1234");
        ASSERT_EQ(TplxBrindle_RegisterWrite(a, 0x30, 3, 0x0F00), ESuccess);
        EXPECT_EQ(Control(std::string("capture-register ") + g.index + " 0x30"), "ok 0x1334");
        const std::string writes = Control(std::string("capture-writes ") + g.index);
        ASSERT_EQ(TplxBrindle_RegisterWrite(a, 0x30, 3, 0x0F00), ESuccess);  // already 3: nothing written
        uint16_t value = 0;
        ASSERT_EQ(TplxBrindle_RegisterRead(a, 0x30, &value), ESuccess);
        EXPECT_EQ(value, 0x1334);
        const uint16_t mask = 0x00FF;
        ASSERT_EQ(TplxBrindle_RegisterWriteXor(a, 0x30, &mask), ESuccess);
        EXPECT_EQ(Control(std::string("capture-register ") + g.index + " 0x30"), "ok 0x13CB");
        EXPECT_EQ(TplxBrindle_RegisterWriteXor(a, 0x30, nullptr), EErrorInvalidParameter);
    }
}

// A stream entered inside a packet can show a 0xA5 among its bytes whose window
// checks: it is not taken as the answer when the next packet's indicator does not
// follow it, so the read gives the register, not the lookalike's value or status.
TEST_F(AdapterBenchTest, ALookalikeBeforeTheResponseIsNotTakenForIt) {
    for (const Generation& g : {kGenerations[1], kGenerations[2]}) {
        AdapterPtr adapter = Connected(g.type);
        ASSERT_NE(adapter, nullptr);
        TplxBrindle* a = adapter.get();
        ASSERT_EQ(Control(std::string("capture-register ") + g.index + " 0x30 0x1234"), "ok 0x1234");
        for (const char* claim : {"0", "1", "7"}) {
            SCOPED_TRACE(std::string("type ") + std::to_string(g.type) + " lookalike " + claim);
            ASSERT_EQ(Control(std::string("capture-fault ") + g.index + " once lookalike " + claim), "ok");
            uint16_t value = 0;
            ASSERT_EQ(TplxBrindle_RegisterRead(a, 0x30, &value), ESuccess) << TplxBrindle_GetErrorMessage(a);
            EXPECT_EQ(value, 0x1234);
            EXPECT_EQ(Control(std::string("capture-fault ") + g.index), "ok none");  // the lookalike went out
        }
    }
}

// The queries a user makes of a connected adapter, with the values the bench's
// adapters give at version 14 with register 0x30 holding 0x1234.
struct Query {
    const char* name;
    std::function<EError(TplxBrindle*, uint32_t*)> run;
    uint32_t expected;
};
std::vector<Query> QueriesAtVersion14(int type) {
    return {
        {"version",
         [](TplxBrindle* a, uint32_t* v) {
             uint16_t version = 0;
             const EError rc = TplxBrindle_QueryAsicFirmwareVersion(a, &version);
             *v = version;
             return rc;
         },
         14},
        {"Moraine", [](TplxBrindle* a, uint32_t* v) { return TplxBrindle_QueryMoraine(a, v); },
         type == 100 ? 0x563412u : 0x123456u},
        {"register",
         [](TplxBrindle* a, uint32_t* v) {
             uint16_t value = 0;
             const EError rc = TplxBrindle_RegisterRead(a, 0x30, &value);
             *v = value;
             return rc;
         },
         0x1234},
    };
}

// Data a reader enters inside (a stream after a clear starts anywhere) can hold a
// window after a data byte 0xA5 that checks and claims an answer: after a check
// byte 0xA5 before a packet whose check byte is 0xA5 too, or from a 0xA5 in a copy
// whose check failed to the same place in the packet after it. No query takes it.
TEST_F(AdapterBenchTest, DataBeforeTheResponseIsNeverTakenForIt) {
    for (const Generation& g : {kGenerations[1], kGenerations[2]}) {
        ASSERT_EQ(Control(std::string("capture-version ") + g.index + " 14"), "ok");
        AdapterPtr adapter = Connected(g.type);
        ASSERT_NE(adapter, nullptr);
        TplxBrindle* a = adapter.get();
        ASSERT_EQ(Control(std::string("capture-register ") + g.index + " 0x30 0x1234"), "ok 0x1234");
        for (const char* shape : {"0", "1"}) {
            for (const Query& q : QueriesAtVersion14(g.type)) {
                SCOPED_TRACE(std::string("type ") + std::to_string(g.type) + " shape " + shape + " " + q.name);
                ASSERT_EQ(Control(std::string("capture-fault ") + g.index + " once data-lookalike " + shape), "ok");
                uint32_t value = 0;
                ASSERT_EQ(q.run(a, &value), ESuccess) << TplxBrindle_GetErrorMessage(a);
                EXPECT_EQ(value, q.expected);
                EXPECT_EQ(Control(std::string("capture-fault ") + g.index), "ok none");  // it went out
            }
        }
    }
}

struct Seen {
    std::vector<std::pair<int32_t, uint16_t>> changes;
};
void OnMonitored(void* context, int32_t reg, uint16_t value) {
    static_cast<Seen*>(context)->changes.emplace_back(reg, value);
}

TEST_F(AdapterBenchTest, MonitoredRegistersFollowTheAdapter) {
    for (const Generation& g : kGenerations) {
        SCOPED_TRACE(g.type);
        const std::string index = g.index;
        ASSERT_EQ(Control("capture-register " + index + " 0x44 0x1111"), "ok 0x1111");
        AdapterPtr adapter = Connected(g.type);
        ASSERT_NE(adapter, nullptr);
        TplxBrindle* a = adapter.get();
        uint16_t reg = 0, value = 0;
        EXPECT_EQ(TplxBrindle_MonitoredRegisterRead(a, &reg, &value), EErrorInvalidHandle);  // none added
        Seen seen;
        TplxBrindle_MonitoredRegisterSetCallback(a, &OnMonitored, &seen);
        ASSERT_EQ(TplxBrindle_MonitoredRegisterAdd(a, 0x44), ESuccess) << TplxBrindle_GetErrorMessage(a);
        const std::string entry = g.type == 100 ? "0x20" : "0x100";
        EXPECT_EQ(Control("capture-register " + index + " " + entry), "ok 0x0044");
        if (g.type == 100) {
            EXPECT_EQ(Control("capture-register 0 0x1F"), "ok 0x8000");
        }
        // The first generation carries the values on channel 2 only; the Q7740 on channel 0.
        // Packets made before a change carry the old value, and the bench may have a second's
        // worth of them queued, so reads go on until the value shows or the wait runs out.
        auto readUntil = [&](uint16_t wanted) {
            const auto deadline = std::chrono::steady_clock::now() + orvane::test::kProgressWait;
            while (std::chrono::steady_clock::now() < deadline) {
                uint8_t packet[64];
                uint32_t count = 0;
                TplxBrindle_ReadPacket(a, packet, sizeof packet, &count);
                if (TplxBrindle_MonitoredRegisterRead(a, &reg, &value) == ESuccess && value == wanted) return true;
            }
            return false;
        };
        ASSERT_TRUE(readUntil(0x1111));
        EXPECT_EQ(reg, 0x44);
        EXPECT_EQ(TplxBrindle_MonitoredRegisterRead(a, &reg, &value), EErrorNoDataRead);
        ASSERT_EQ(Control("capture-register " + index + " 0x44 0x2222"), "ok 0x2222");
        ASSERT_TRUE(readUntil(0x2222));
        if (g.type != 100) {
            ASSERT_FALSE(seen.changes.empty());
            EXPECT_EQ(seen.changes.back(), (std::pair<int32_t, uint16_t>(0x44, 0x2222)));
        } else {
            EXPECT_TRUE(seen.changes.empty());
        }
        for (uint16_t r : {0x45, 0x46, 0x47}) ASSERT_EQ(TplxBrindle_MonitoredRegisterAdd(a, r), ESuccess);
        EXPECT_EQ(TplxBrindle_MonitoredRegisterAdd(a, 0x48), EErrorGeneralError);
        for (uint16_t r : {0x44, 0x45, 0x46, 0x47}) ASSERT_EQ(TplxBrindle_MonitoredRegisterRemove(a, r), ESuccess);
        EXPECT_EQ(TplxBrindle_MonitoredRegisterRemove(a, 0x44), EErrorGeneralError);
        if (g.type == 100) {
            EXPECT_EQ(Control("capture-register 0 0x1F"), "ok 0x0000");
        }
        EXPECT_EQ(TplxBrindle_MonitoredRegisterRead(a, &reg, &value), EErrorInvalidHandle);
    }
}

TEST_F(AdapterBenchTest, MonitoringNeedsAFirmwareThatHasIt) {
    ASSERT_EQ(Control("capture-version 1 3"), "ok");
    AdapterPtr adapter = Connected(101);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(TplxBrindle_MonitoredRegisterAdd(adapter.get(), 0x44), EErrorGeneralError);
}

TEST_F(AdapterBenchTest, ProfilesOfEachGeneration) {
    {
        AdapterPtr adapter = Connected(100);
        ASSERT_NE(adapter, nullptr);
        uint16_t buffer[10];
        uint32_t count = 0;
        EXPECT_EQ(TplxBrindle_ReadAdcConversion(adapter.get(), buffer, 10, &count), EErrorApplicationBufferOverflow);
        EXPECT_EQ(count, 10u);
    }
    {
        AdapterPtr adapter = Connected(101);
        ASSERT_NE(adapter, nullptr);
        uint16_t buffer[36];
        uint32_t count = 0;
        ASSERT_EQ(TplxBrindle_ReadAdcConversion(adapter.get(), buffer, 36, &count), ESuccess)
            << TplxBrindle_GetErrorMessage(adapter.get());
        EXPECT_EQ(count, 36u);
        for (int c = 0; c < 4; ++c) {
            // Samples 2-6 are 3-7 on the bench; samples 7 and 8 do not exist.
            EXPECT_EQ(buffer[c + 4], 3);   // sample 2
            EXPECT_EQ(buffer[c + 24], 4);  // sample 3
            EXPECT_EQ(buffer[c + 16], 0);  // sample 8
            EXPECT_EQ(buffer[c + 32], 0);  // sample 7
        }
    }
    {
        AdapterPtr adapter = Connected(102);
        ASSERT_NE(adapter, nullptr);
        uint16_t buffer[36] = {};
        uint32_t count = 0;
        ASSERT_EQ(TplxBrindle_ReadAdcConversion(adapter.get(), buffer, 36, &count), ESuccess);
        EXPECT_EQ(count, 20u);
        EXPECT_EQ(buffer[4], 2);  // sample 2 of channel 0
    }
}

TEST_F(AdapterBenchTest, FramesAreReadWholeAndTheirFaultsReported) {
    ASSERT_EQ(Control("capture-frames 2 on"), "ok");
    // A rate a sanitized reader keeps up with, so a fault comes soon after it is set.
    ASSERT_EQ(Control("capture-rate 2 1000"), "ok");
    AdapterPtr adapter = Connected(102);
    ASSERT_NE(adapter, nullptr);
    TplxBrindle* a = adapter.get();
    std::vector<uint16_t> frame(560, 0xFFFF);
    uint32_t index = 99;
    // A reader on a loaded machine can fall behind the bench's frames, and the adapter
    // then rightly reports the cluster or frame it missed. With no fault set that is the
    // only way a read fails here: it reads on until it has a whole frame, for a while.
    auto readWhole = [&](const std::function<EError()>& read) {
        EError result = read();
        const auto until = std::chrono::steady_clock::now() + 2 * orvane::test::kLoadSlack;
        while ((result == EErrorClusterIndex || result == EErrorFrameIndex) &&
               std::chrono::steady_clock::now() < until)
            result = read();
        return result;
    };
    auto readInto = [&] { return TplxBrindle_ReadAdcFrameInto(a, frame.data(), frame.size(), &index); };
    ASSERT_EQ(readWhole(readInto), ESuccess) << TplxBrindle_GetErrorMessage(a);
    EXPECT_LT(index, 32u);
    for (int c = 0; c < 28; ++c) {
        for (int i = 2; i < 20; ++i) ASSERT_EQ(frame[c * 20 + i], c * 32 + i) << c << " " << i;
    }
    std::vector<uint16_t> small(100);
    EXPECT_EQ(TplxBrindle_ReadAdcFrameInto(a, small.data(), small.size(), &index), EErrorApplicationBufferOverflow);
    EXPECT_EQ(readWhole([&] { return TplxBrindle_ReadAdcFrame(a, frame.data(), 0, 0, &index); }), ESuccess)
        << TplxBrindle_GetErrorMessage(a);

    // A fault hits the next packet the bench makes. A reader that keeps up ends each
    // frame read just as the bench made the frame's last cluster read, so a fault set
    // then would hit the clusters a frame read skips (those past the adapter's 28, and
    // a frame change on cluster 0): each attempt sets it a little later into the next
    // frame. On a loaded machine the reader may be frames behind the bench, so its
    // reads go on until the fault shows (never dropping the read that shows it).
    // A read that fell behind may show the other index error first: it is read past.
    auto faultEnds = [&](const std::string& fault, EError expected) {
        const EError behind = expected == EErrorClusterIndex ? EErrorFrameIndex : EErrorClusterIndex;
        EError result = ESuccess;
        for (int attempt = 0; attempt < 10 && result != expected; ++attempt) {
            // In step first: a whole frame read.
            EXPECT_EQ(readWhole(readInto), ESuccess) << TplxBrindle_GetErrorMessage(a);
            std::this_thread::sleep_for(std::chrono::milliseconds(7 + 3 * attempt));
            EXPECT_EQ(Control("capture-fault 2 once " + fault), "ok");
            const auto until = std::chrono::steady_clock::now() + 2 * orvane::test::kLoadSlack;
            result = ESuccess;
            while ((result == ESuccess || result == behind) && std::chrono::steady_clock::now() < until)
                result = TplxBrindle_ReadAdcFrameInto(a, frame.data(), 560, &index);
        }
        return result;
    };
    ASSERT_EQ(TplxBrindle_Purge(a), ESuccess);
    EXPECT_EQ(faultEnds("cluster-skip", EErrorClusterIndex), EErrorClusterIndex);
    EXPECT_NE(std::string(TplxBrindle_GetErrorMessage(a)).find("Cluster Index error"), std::string::npos);
    EXPECT_EQ(faultEnds("frame-change", EErrorFrameIndex), EErrorFrameIndex);
    EXPECT_NE(std::string(TplxBrindle_GetErrorMessage(a)).find("Frame Index error"), std::string::npos);
    EXPECT_EQ(Control("capture-fault 2 none"), "ok");
    EXPECT_EQ(TplxBrindle_ReadAdcFrame(a, nullptr, 0, 0, &index), EErrorInvalidParameter);
}

TEST_F(AdapterBenchTest, ASilentAdapterEndsAFrameReadInTime) {
    BrindleAdapterQ7740 adapter;
    ASSERT_EQ(adapter.Connect(), ESuccess) << adapter.GetErrorMessage();
    adapter.SetFrameWaitLimitMs(1500);
    ASSERT_EQ(Control("capture-pause 2 8000"), "ok");
    // What the adapter sent before the pause is read away first (until a read finds
    // nothing for its second): its running numbers would otherwise end the frame
    // read with a cluster index error instead of the time-out.
    std::vector<uint8_t> bytes(4096);
    uint32_t count = 0;
    while (adapter.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &count) == ESuccess) {
    }
    std::vector<uint16_t> frame(560);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(adapter.ReadAdcFrame(frame.data(), frame.size(), 0, nullptr), EErrorReadTimeout)
        << adapter.GetErrorMessage();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
}

TEST_F(AdapterBenchTest, FrameBlocksGoToTheAsicAndBack) {
    AdapterPtr adapter = Connected(102);
    ASSERT_NE(adapter, nullptr);
    TplxBrindle* a = adapter.get();
    FrameBlock* block = FrameBlock_Create();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(TplxBrindle_ReadAsicFrameBlock(a, block), ESuccess) << TplxBrindle_GetErrorMessage(a);
    EXPECT_EQ(FrameBlock_Get16(block, 4), 0x0300);
    EXPECT_EQ(FrameBlock_Get16(block, 2), 28);
    EXPECT_EQ(FrameBlock_Get16(block, 1), 1);

    FrameBlock_Set32(block, 0, 16);
    FrameBlock_Set16(block, 2, 3);
    FrameBlock_Set16(block, 1, 2);
    FrameBlock_Set16(block, 3, 0xABCD);
    FrameBlock_Set16(block, 4, 0x1234);  // read only
    EXPECT_EQ(FrameBlock_Get16(block, 4), 0x0300);
    const uint16_t cluster[6] = {1, 2, 3, 4, 5, 6};
    FrameBlock_SetCluster(block, 2, cluster);
    ASSERT_EQ(TplxBrindle_WriteAsicFrameBlock(a, block), ESuccess) << TplxBrindle_GetErrorMessage(a);
    EXPECT_EQ(Control("capture-register 2 0x300"), "ok 0x0062");
    EXPECT_EQ(Control("capture-register 2 0x301"), "ok 0xABCD");
    EXPECT_EQ(Control("capture-register 2 0x30F"), "ok 0x0002");  // 0x300 + 2 + 6 x 2 + 1

    FrameBlock* back = FrameBlock_Create();
    ASSERT_EQ(TplxBrindle_ReadAsicFrameBlock(a, back), ESuccess);
    uint16_t values[6] = {};
    FrameBlock_GetCluster(back, 2, values);
    EXPECT_EQ(std::vector<uint16_t>(values, values + 6), std::vector<uint16_t>(cluster, cluster + 6));
    EXPECT_EQ(FrameBlock_Get16(back, 3), 0xABCD);

    // Refused before anything is written.
    const std::string writes = Control("capture-writes 2");
    FrameBlock_Set32(block, 0, 21);
    EXPECT_EQ(TplxBrindle_WriteAsicFrameBlock(a, block), EErrorInvalidColumnCount);
    FrameBlock_Set32(block, 0, 20);
    FrameBlock_Set16(block, 2, 33);
    EXPECT_EQ(TplxBrindle_WriteAsicFrameBlock(a, block), EErrorInvalidParameter);
    EXPECT_EQ(Control("capture-writes 2"), writes);
    FrameBlock_Destroy(block);
    FrameBlock_Destroy(back);
}

TEST_F(AdapterBenchTest, ImagePacketsOfTheQ7740AndNotOfTheOthers) {
    AdapterPtr adapter = Connected(102);
    ASSERT_NE(adapter, nullptr);
    uint16_t values[20] = {};
    uint32_t board = 9, frame = 0, cluster = 0, group = 0;
    ASSERT_EQ(TplxBrindle_ReadImagePacket(adapter.get(), values, &board, &frame, &cluster, &group), ESuccess);
    EXPECT_EQ(values[5], 5);
    EXPECT_LT(board, 4u);
    AdapterPtr second = Connected(101);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TplxBrindle_ReadImagePacket(second.get(), values, &board, &frame, &cluster, &group),
              EErrorApiNotImplemented);
    EXPECT_EQ(TplxBrindle_ReadAdcFrame(second.get(), values, 0, 0, &frame), EErrorNotImplemented);
}

TEST_F(AdapterBenchTest, OptionsWithAndWithoutAConnection) {
    AdapterPtr adapter(TplxBrindle_CreateByTplxType(101));
    TplxBrindle* a = adapter.get();
    intptr_t value = 0;
    for (int option : {TPLX_BRINDLE_OPTION_RX_QUEUE, TPLX_BRINDLE_OPTION_RESET_COUNT, TPLX_BRINDLE_OPTION_BUFFERED}) {
        EXPECT_EQ(TplxBrindle_GetOption(a, option, &value, 0), EErrorNoUsb) << option;
    }
    EXPECT_EQ(TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_RX_QUEUE, nullptr, 0), ESuccess);
    EXPECT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_BUFFER_SIZE, 0x40000, 0), ESuccess);
    ASSERT_EQ(TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_BUFFER_SIZE, &value, 0), ESuccess);
    EXPECT_EQ(value, 0x40000);
    ASSERT_EQ(TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_CHANNELS, &value, 0), ESuccess);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(TplxBrindle_SetOption(a, 12345, 0, 0), EErrorNotImplemented);
    EXPECT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_FORCE_FRAME_BLOCK, 1, 0), EErrorNotImplemented);
    EXPECT_EQ(TplxBrindle_SetVoltage(a, 3300), EErrorNotImplemented);
    uint16_t reg = 0;
    EXPECT_EQ(TplxBrindle_RegisterRead(a, 0x30, &reg), EErrorNoUsb);
    EXPECT_NE(std::string(TplxBrindle_GetErrorMessage(a)), "");

    ASSERT_EQ(TplxBrindle_Connect(a), ESuccess) << TplxBrindle_GetErrorMessage(a);
    EXPECT_EQ(TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_RESET_COUNT, &value, 0), ESuccess);
    EXPECT_GE(value, 1);
    EXPECT_EQ(TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_BUFFERED, &value, 0), ESuccess);
    EXPECT_EQ(TplxBrindle_Purge(a), ESuccess);
    uint8_t bytes[64];
    uint32_t count = 0;
    EXPECT_EQ(TplxBrindle_Read(a, bytes, sizeof bytes, &count), ESuccess);
    EXPECT_EQ(count, sizeof bytes);
    EXPECT_EQ(TplxBrindle_Read(a, bytes, 0, &count), EErrorUsbReadFailed);
}

TEST_F(AdapterBenchTest, ConnectFailuresLeaveTheirText) {
    AdapterPtr adapter(TplxBrindle_CreateByTplxType(101));
    TplxBrindle* a = adapter.get();
    ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_DEVICE_INDEX, 7, 0), ESuccess);
    EXPECT_EQ(TplxBrindle_Connect(a), EErrorNoUsb);
    EXPECT_STREQ(TplxBrindle_GetErrorMessage(a), "Error opening the USB device ID=7");
    ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_DEVICE_INDEX, 1, 0), ESuccess);
    EXPECT_EQ(TplxBrindle_Connect(a), ESuccess) << TplxBrindle_GetErrorMessage(a);
}

// Once the caller stops reading, the ring fills and the receive thread waits for room;
// a purge and a command (which resets the port first) are still served at once. Each is
// timed from just before its call; the best of three must be well inside 50 ms and none
// near the second a reset used to wait behind the full ring.
TEST_F(AdapterBenchTest, AFullRingHoldsNoCommandUp) {
    constexpr intptr_t kRing = 0x10000;
    AdapterPtr adapter(TplxBrindle_CreateByTplxType(101));
    TplxBrindle* a = adapter.get();
    ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_BUFFER_SIZE, kRing, 0), ESuccess);
    ASSERT_EQ(TplxBrindle_Connect(a), ESuccess) << TplxBrindle_GetErrorMessage(a);
    auto waitFull = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        intptr_t held = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_BUFFERED, &held, 0) == ESuccess && held == kRing - 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the ring holds " << held << " bytes";
        return false;
    };
    auto timed = [](const std::function<EError()>& call, EError* result) {
        const auto start = std::chrono::steady_clock::now();
        *result = call();
        return std::chrono::steady_clock::now() - start;
    };
    const std::function<EError()> calls[] = {
        [&] { return TplxBrindle_Purge(a); },
        [&] {
            uint16_t value = 0;
            return TplxBrindle_RegisterRead(a, 0x30, &value);
        },
    };
    for (const auto& call : calls) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(waitFull());
            EError result = EErrorGeneralError;
            const auto took = timed(call, &result);
            EXPECT_EQ(result, ESuccess) << TplxBrindle_GetErrorMessage(a);
            EXPECT_LT(took, std::chrono::milliseconds(500));
            best = std::min(best, took);
        }
        EXPECT_LT(best, std::chrono::milliseconds(50));
    }
}

// The reader looks past a packet that claims an answer (at the packet after it: 19
// bytes on the second generation, 51 on the Q7740) to tell it from data, and a
// small ring cannot hold that many. Every query still gets its value at once, and
// data that look like an answer are still refused. Before the look-ahead could
// reach past the ring, each answer waited a second for bytes that never fitted.
TEST_F(AdapterBenchTest, ASmallRingAnswersAtOnce) {
    struct Case {
        Generation g;
        intptr_t ring;
    };
    const Case cases[] = {{kGenerations[0], 2}, {kGenerations[1], 2}, {kGenerations[1], 19},
                          {kGenerations[2], 2}, {kGenerations[2], 51}};
    constexpr int kRounds = 3;
    for (const Case& c : cases) {
        const std::string index = c.g.index;
        ASSERT_EQ(Control("capture-version " + index + " 14"), "ok");
        ASSERT_EQ(Control("capture-register " + index + " 0x30 0x1234"), "ok 0x1234");
        AdapterPtr adapter(TplxBrindle_CreateByTplxType(c.g.type));
        TplxBrindle* a = adapter.get();
        ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_BUFFER_SIZE, c.ring, 0), ESuccess);
        ASSERT_EQ(TplxBrindle_Connect(a), ESuccess) << TplxBrindle_GetErrorMessage(a);
        const std::vector<Query> queries = QueriesAtVersion14(c.g.type);
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round) {
            for (const Query& q : queries) {
                // The first generation has no indicator byte for data to mimic.
                const bool lookalike = c.g.type != 100 && round > 0;
                SCOPED_TRACE("type " + std::to_string(c.g.type) + " ring " + std::to_string(c.ring) + " round " +
                             std::to_string(round) + " " + q.name);
                if (lookalike) {
                    const std::string shape = round == 1 ? "0" : "1";
                    ASSERT_EQ(Control("capture-fault " + index + " once data-lookalike " + shape), "ok");
                }
                uint32_t value = 0;
                ASSERT_EQ(q.run(a, &value), ESuccess) << TplxBrindle_GetErrorMessage(a);
                EXPECT_EQ(value, q.expected);
                if (lookalike) {
                    EXPECT_EQ(Control("capture-fault " + index), "ok none");  // it went out
                }
            }
        }
        // Each answer used to cost a second; a few tens of milliseconds each is the
        // rule, and the bound leaves the loaded host a wide margin.
        const int64_t took = orvane::test::MillisecondsSince(start);
        const int64_t answers = kRounds * static_cast<int64_t>(queries.size());
        EXPECT_LT(took, answers * 200 + orvane::test::kLoadSlack.count())
            << "type " << c.g.type << " ring " << c.ring;
    }
}

// A converter that takes a command but never sends it on: the write fails with the
// transmit-queue text and the register keeps its value; the next command goes through.
TEST_F(AdapterBenchTest, ACommandThatNeverLeavesTheConverterFails) {
    AdapterPtr adapter = Connected(101);
    TplxBrindle* a = adapter.get();
    ASSERT_EQ(Control("capture-register 1 0x21 0x0005"), "ok 0x0005");
    // Two writes stick: the wake-up bytes of the reset before the command, then the command.
    ASSERT_EQ(Control("capture-fault 1 count 2 tx-stuck"), "ok");
    EXPECT_NE(TplxBrindle_RegisterWrite(a, 0x21, 0x0007, 0xFFFF), ESuccess);
    const std::string text = static_cast<CTplxBrindleInterface*>(a)->GetErrorMessage();
    EXPECT_EQ(text, "TX Queue is still full");
    EXPECT_EQ(Control("capture-register 1 0x21"), "ok 0x0005");
    EXPECT_EQ(TplxBrindle_RegisterWrite(a, 0x21, 0x0007, 0xFFFF), ESuccess) << TplxBrindle_GetErrorMessage(a);
    EXPECT_EQ(Control("capture-register 1 0x21"), "ok 0x0007");
}

// A capture file that cannot be made fails the connect, and the adapter is left
// without a connection (a later read fails as on any adapter not connected).
TEST_F(AdapterBenchTest, AConnectWhoseCaptureFileCannotBeMadeLeavesNothingConnected) {
    testsupport::TempFolder folder("capture-connect");
    const std::string name = folder / "missing-folder/capture.txt";
    AdapterPtr adapter(TplxBrindle_CreateByTplxType(102));
    TplxBrindle* a = adapter.get();
    ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(name.c_str()), 0),
              ESuccess);
    ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_CAPTURE, 1, 0), ESuccess);
    EXPECT_EQ(TplxBrindle_Connect(a), EErrorFileNotFound);
    const std::string text = dynamic_cast<CTplxBrindleInterface*>(static_cast<TplxBrindle*>(a))->GetErrorMessage();
    EXPECT_NE(text.find("capture.txt"), std::string::npos) << text;
    uint16_t value = 0;
    EXPECT_EQ(TplxBrindle_RegisterRead(a, 0x30, &value), EErrorNoUsb);
    intptr_t held = 0;
    EXPECT_EQ(TplxBrindle_GetOption(a, TPLX_BRINDLE_OPTION_BUFFERED, &held, 0), EErrorNoUsb);
    // With capturing off the same adapter connects.
    ASSERT_EQ(TplxBrindle_SetOption(a, TPLX_BRINDLE_OPTION_CAPTURE, 0, 0), ESuccess);
    EXPECT_EQ(TplxBrindle_Connect(a), ESuccess) << TplxBrindle_GetErrorMessage(a);
    EXPECT_EQ(TplxBrindle_RegisterRead(a, 0x30, &value), ESuccess);
}

TEST_F(AdapterBenchTest, TheProbeFindsTheQ7740First) {
    AdapterPtr adapter(TplxBrindle_CreateByTplxType(0));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(dynamic_cast<CTplxBrindleInterface*>(static_cast<TplxBrindle*>(adapter.get()))->GetBrindleType(), 102);
}

}  // namespace adapter_bench_test
