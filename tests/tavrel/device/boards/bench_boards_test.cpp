// The board manager, boards and sensor devices over the real HID library and
// the virtual bench: three HID touch modules (one behind a bridge-lite board,
// one attached over I2C), each with its own register contents on pages 0-3.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/hbx_manager.h"
#include "tavrel/device/result.h"

namespace bench_boards_test {

using orvane::test::VbenchHid;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr uint32_t kTimeoutMs = 2000;
// The HID library's USB write failure, which the program's mapping passes unchanged.
constexpr int32_t kDeviceGone = 4;

struct BoardSpec {
    const char* name;
    const char* bus;
    const char* kind;
    bool hidOverI2C;  // the program's protocol for it
    uint8_t seed;     // distinguishes the boards' register contents
};

const BoardSpec kBoards[] = {
    {"TVR-USB-1", "usb", "module", false, 0x10},
    {"TVR-LITE-2", "usb", "bridge-lite", false, 0x40},
    {"TVR-I2C-3", "i2c", "module", true, 0x70},
};

// The power-on byte of a board's register: page and offset in it, so a read
// from the wrong page shows.
uint8_t PowerOnByte(const BoardSpec& board, uint16_t address) {
    return static_cast<uint8_t>(board.seed + (address >> 8) * 4 + (address & 0x0F));
}

// Registers 0x?0-0x?F of pages 0-3 that the tests use.
std::vector<uint16_t> Sample() {
    return {0x0030, 0x0131, 0x0232, 0x0333, 0x0234};
}

VbenchScenario Scenario() {
    VbenchScenario scenario;
    scenario.bridges.clear();
    for (const BoardSpec& wanted : kBoards) {
        VbenchHid hid;
        hid.bus = wanted.bus;
        hid.kind = wanted.kind;
        hid.serial_number = wanted.name;
        VbenchModule module;
        for (uint16_t page = 0; page < 4; ++page) {
            std::vector<uint8_t> bytes;
            for (uint16_t offset = 0x30; offset < 0x40; ++offset) {
                bytes.push_back(PowerOnByte(wanted, static_cast<uint16_t>(page << 8 | offset)));
            }
            module.registers.push_back({static_cast<uint16_t>(page << 8 | 0x30), bytes});
        }
        // The modules that the program pages take short addresses on the page selected.
        if (!wanted.hidOverI2C) module.extra = "short_addresses = selected-page\n";
        hid.module = module;
        scenario.hid_devices.push_back(hid);
    }
    return scenario;
}

// One bench for the whole test program: the HID library finds it through the
// environment when it first enumerates, and keeps that for the process.
VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        auto* process = new VbenchProcess;
        if (!process->Start(Scenario())) {
            ADD_FAILURE() << process->error();
            return process;
        }
        process->UseAsVirtualHardware();
        return process;
    }();
    return bench;
}

class BenchBoardsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = Bench();
        ASSERT_TRUE(bench_->running());
        ASSERT_TRUE(bench_->Restore());
        IHbxManager* manager = nullptr;
        ASSERT_EQ(Shared::HbxManager::Init(&manager), 0);
        manager_.reset(manager);
    }
    void TearDown() override {
        for (IHbx* board : boards_) manager_->DestroyHbx(board);
        boards_.clear();
        manager_.reset();
    }

    // Lists the boards and makes and powers one per listed board, in kBoards order.
    void PowerAll() {
        const int32_t count = manager_->GetHbxCount();
        ASSERT_EQ(count, 3);
        std::vector<Shared::HbxDescriptor> descriptors(static_cast<size_t>(count));
        std::vector<IHbxDescriptor*> pointers;
        for (auto& d : descriptors) pointers.push_back(&d);
        ASSERT_EQ(manager_->GetDescriptors(pointers.data(), count), 0);
        for (size_t index = 0; index < std::size(kBoards); ++index) {
            const BoardSpec& wanted = kBoards[index];
            // The HID library numbers its devices: maker vendor id * 10000, then
            // 100 for a module, 200 for a bridge-lite board and 300 for an I2C
            // device, plus the position in the enumeration.
            auto found = std::find_if(descriptors.begin(), descriptors.end(), [&](const Shared::HbxDescriptor& d) {
                const unsigned long serial = std::strtoul(d.GetSerialNumber(), nullptr, 10);
                return serial / 100 % 10 == index + 1;
            });
            ASSERT_NE(found, descriptors.end()) << wanted.name;
            Shared::HIDUSBProtocol usb;
            Shared::HIDI2CProtocol i2c;
            IHbx* board = manager_->CreateHbx(&*found, wanted.hidOverI2C ? static_cast<IProtocol*>(&i2c) : &usb);
            ASSERT_NE(board, nullptr);
            boards_.push_back(board);
            ASSERT_EQ(board->SetPower(true, kTimeoutMs), 0) << wanted.name;
            EXPECT_EQ(board->GetState(), kHbxPowered);
        }
    }

    std::map<std::string, std::string> HidState(size_t index) {
        return bench_->ControlPairs("hid " + std::to_string(index));
    }
    std::vector<uint8_t> Image(size_t index, uint16_t address, size_t count) {
        auto bytes = bench_->ReadRegisters(address, count, "hid:" + std::to_string(index));
        return bytes ? *bytes : std::vector<uint8_t>{};
    }
    // Reads each sample register through the sensor device and checks its power-on byte.
    void ExpectPowerOnBytes(size_t index) {
        ISensorDevice* device = boards_[index]->GetSensorDevice();
        ASSERT_NE(device, nullptr);
        for (uint16_t address : Sample()) {
            uint8_t byte = 0;
            ASSERT_EQ(device->ReadRegister(address, &byte, 1, kTimeoutMs), 0) << address;
            EXPECT_EQ(byte, PowerOnByte(kBoards[index], address)) << kBoards[index].name << " at " << address;
        }
    }

    VbenchProcess* bench_ = nullptr;
    std::unique_ptr<IHbxManager> manager_;
    std::vector<IHbx*> boards_;
};

TEST_F(BenchBoardsTest, ListsPowersAndReadsEveryBoardAcrossPages) {
    ASSERT_NO_FATAL_FAILURE(PowerAll());
    EXPECT_EQ(HidState(1)["powered"], "yes");
    for (size_t i = 0; i < boards_.size(); ++i) ExpectPowerOnBytes(i);

    // Writes land on their own page of their own board only.
    for (size_t i = 0; i < boards_.size(); ++i) {
        ISensorDevice* device = boards_[i]->GetSensorDevice();
        for (uint16_t page = 1; page < 4; ++page) {
            const uint16_t address = static_cast<uint16_t>(page << 8 | 0x38);
            const std::vector<uint8_t> data = {static_cast<uint8_t>(0xA0 + i), static_cast<uint8_t>(page), 0x5A};
            ASSERT_EQ(device->WriteRegister(address, data.data(), 3, kTimeoutMs), 0);
        }
    }
    for (size_t i = 0; i < boards_.size(); ++i) {
        SCOPED_TRACE(kBoards[i].name);
        for (uint16_t page = 1; page < 4; ++page) {
            const uint16_t address = static_cast<uint16_t>(page << 8 | 0x38);
            const std::vector<uint8_t> expected = {static_cast<uint8_t>(0xA0 + i), static_cast<uint8_t>(page), 0x5A};
            EXPECT_EQ(Image(i, address, 3), expected) << address;
            std::vector<uint8_t> read(3);
            ASSERT_EQ(boards_[i]->GetSensorDevice()->ReadRegister(address, read.data(), 3, kTimeoutMs), 0);
            EXPECT_EQ(read, expected);
        }
        // Page 0 under the written registers is untouched.
        EXPECT_EQ(Image(i, 0x0038, 1), std::vector<uint8_t>{PowerOnByte(kBoards[i], 0x0038)});
    }
}

TEST_F(BenchBoardsTest, APowerCycleOrResetMakesTheNextAccessSelectItsPageAgain) {
    ASSERT_NO_FATAL_FAILURE(PowerAll());
    ISensorDevice* lite = boards_[1]->GetSensorDevice();
    uint8_t byte = 0;
    ASSERT_EQ(lite->ReadRegister(0x0232, &byte, 1, kTimeoutMs), 0);

    // Power off and on: the bridge-lite board switches its module's supply,
    // which comes back on page 0.
    ASSERT_EQ(boards_[1]->SetPower(false, kTimeoutMs), 0);
    EXPECT_EQ(boards_[1]->GetState(), kHbxPoweredOff);
    EXPECT_EQ(HidState(1)["powered"], "no");
    ASSERT_EQ(boards_[1]->SetPower(true, kTimeoutMs), 0);
    EXPECT_EQ(HidState(1)["powered"], "yes");
    EXPECT_EQ(bench_->ModuleState("hid:1")["page"], "0");
    ASSERT_EQ(lite->ReadRegister(0x0233, &byte, 1, kTimeoutMs), 0);
    EXPECT_EQ(byte, PowerOnByte(kBoards[1], 0x0233));

    // The board's reset pulse.
    ASSERT_EQ(boards_[1]->PulseResetPin(10, 1, 0, kTimeoutMs), 0);
    EXPECT_EQ(HidState(1)["external_resets"], "1");
    ASSERT_EQ(lite->ReadRegister(0x0234, &byte, 1, kTimeoutMs), 0);
    EXPECT_EQ(byte, PowerOnByte(kBoards[1], 0x0234));

    // A reset through the module itself, which the program follows with ResetTargetOption.
    ISensorDevice* usb = boards_[0]->GetSensorDevice();
    ASSERT_EQ(usb->ReadRegister(0x0331, &byte, 1, kTimeoutMs), 0);
    ASSERT_TRUE(bench_->ResetModule("hid:0"));
    usb->ResetTargetOption();
    ASSERT_EQ(usb->ReadRegister(0x0332, &byte, 1, kTimeoutMs), 0);
    EXPECT_EQ(byte, PowerOnByte(kBoards[0], 0x0332));
}

TEST_F(BenchBoardsTest, UnpluggingOneBoardFailsOnlyItsAccesses) {
    ASSERT_NO_FATAL_FAILURE(PowerAll());
    // Mid-run: every board has been used.
    for (size_t i = 0; i < boards_.size(); ++i) ExpectPowerOnBytes(i);
    ASSERT_EQ(bench_->Control("hid-unplug 2").rfind("ok", 0), 0u);
    uint8_t byte = 0;
    const int32_t gone = boards_[2]->GetSensorDevice()->ReadRegister(0x0131, &byte, 1, 300);
    const uint8_t data = 1;
    const int32_t goneWrite = boards_[2]->GetSensorDevice()->WriteRegister(0x0138, &data, 1, 300);
    EXPECT_EQ(gone, kDeviceGone);
    EXPECT_EQ(goneWrite, kDeviceGone);
    for (size_t i : {size_t{0}, size_t{1}}) ExpectPowerOnBytes(i);

    // Plugged back, the board's accesses work again after its next power-on.
    ASSERT_EQ(bench_->Control("hid-plug 2").rfind("ok", 0), 0u);
    ASSERT_EQ(boards_[2]->SetPower(true, kTimeoutMs), 0);
    ExpectPowerOnBytes(2);
}

}  // namespace
