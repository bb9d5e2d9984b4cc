// The test program's register map: lookups by RMI4 coordinates ("by name", as
// every register access of a test does) and by address on a map of about 1500
// registers, the build of the address-ordered table, and the correction of a
// map with 42 overlapping registers (the table is rebuilt after each). A lookup
// that misses, or a correction that removes other than the 42, fails its
// benchmark and the program (status 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/common/refusals.h"
#include "tavrel/rmi4/address_helper.h"
#include "tavrel/rmi4/correction.h"

namespace {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;

struct Coordinates {
    uint8_t function, kind, reg, index;
};

constexpr int kFunctionsPerPage = 7;
constexpr int kFunctions = 6 * kFunctionsPerPage;

// 42 functions, seven to a page, each with 14 query and 12 control registers,
// 4 plain data registers, a replicated data register of 4 instances, a packet
// and a packet group: 36 addresses each, 1512 registers and instances in all.
// With overlaps, each function also has a command register lying on one of its
// own control registers: 42 overlapping addresses, each repaired on its own
// (the command register goes, as it has the higher number).
std::unique_ptr<Functions> SyntheticMap(bool overlaps, BaseAddressMap* bases = nullptr,
                                        std::vector<Coordinates>* coordinates = nullptr) {
    auto root = std::make_unique<Functions>("Master");
    for (int i = 0; i < kFunctions; ++i) {
        const auto number = static_cast<uint8_t>(0x20 + i);
        Function& function =
            Function::Create(*root, "F" + std::to_string(number), number, uint64_t{1} << i, 0, i + 1);
        const auto start = static_cast<uint16_t>((i / kFunctionsPerPage) << 8 | (i % kFunctionsPerPage) * 36);
        uint16_t query = start;
        uint16_t control = static_cast<uint16_t>(start + 14);
        uint16_t data = static_cast<uint16_t>(start + 26);
        if (bases) {
            (*bases)[query] = number;
            (*bases)[control] = number;
            (*bases)[data] = number;
        }
        if (overlaps) {
            uint16_t command = static_cast<uint16_t>(control + 2);
            function.Command().AddRegister(5, command);
        }
        function.Query().AddRegisterRange(0, 13, query);
        function.Control().AddRegisterRange(0, 11, control);
        function.Data().AddRegisterRange(0, 3, data);
        function.Data().AddReplicated(4, data, 4);
        function.Data().AddPacket(5, data, 16);
        function.Data().AddPacketGroup(6, data, 4).AddSubpacket(2);
        if (coordinates) {
            for (uint8_t reg = 0; reg < 14; reg += 2) coordinates->push_back({number, 0, reg, 0});
            for (uint8_t reg = 0; reg < 12; reg += 2) coordinates->push_back({number, 2, reg, 0});
            for (uint8_t index = 0; index < 4; ++index) coordinates->push_back({number, 1, 4, index});
        }
    }
    return root;
}

void BM_TableBuild(benchmark::State& state) {
    auto root = SyntheticMap(false);
    for (auto _ : state) {
        AddressHelper helper(*root);
        benchmark::DoNotOptimize(helper.GetRegisterName(0x0000));
    }
}
BENCHMARK(BM_TableBuild);

void BM_LookupByCoordinates(benchmark::State& state) {
    std::vector<Coordinates> coordinates;
    auto root = SyntheticMap(false, nullptr, &coordinates);
    AddressHelper helper(*root);
    size_t at = 0;
    size_t missed = 0;
    for (auto _ : state) {
        const Coordinates& c = coordinates[at++ % coordinates.size()];
        const uint16_t address = c.kind == 1 ? helper.GetReplicatedRegisterAddress(c.function, c.kind, c.reg, c.index)
                                             : helper.GetRegisterAddress(c.function, c.kind, c.reg);
        missed += address == 0xFFFF ? 1 : 0;
        benchmark::DoNotOptimize(address);
    }
    if (missed != 0) bench::Refuse(state, "a register was not found by its coordinates");
}
BENCHMARK(BM_LookupByCoordinates);

void BM_LookupByAddress(benchmark::State& state) {
    auto root = SyntheticMap(false);
    AddressHelper helper(*root);
    std::vector<uint16_t> addresses;
    uint16_t address = 0;
    uint8_t function = 0, kind = 0, reg = 0, subIndex = 0;
    helper.ResetRegisterIteration();
    while (helper.NextRegister(address, function, kind, reg, subIndex)) addresses.push_back(address);
    if (addresses.empty()) return bench::Refuse(state, "the map holds no register");
    size_t at = 0;
    size_t missed = 0;
    for (auto _ : state) {
        const bool found =
            helper.GetRegisterInfo(addresses[at++ % addresses.size()], function, kind, reg, subIndex);
        missed += found ? 0 : 1;
        benchmark::DoNotOptimize(found);
    }
    state.counters["registers"] = static_cast<double>(addresses.size());
    if (missed != 0) bench::Refuse(state, "a register was not found by its address");
}
BENCHMARK(BM_LookupByAddress);

void BM_CorrectionWithOverlaps(benchmark::State& state) {
    int removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BaseAddressMap bases;
        auto root = SyntheticMap(true, &bases);
        state.ResumeTiming();
        benchmark::DoNotOptimize(CorrectRegisterMap(*root, 0, 5, bases));
        removed = static_cast<int>(root->RemovedRegisters().size());
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["removed"] = removed;
    if (removed != kFunctions) bench::Refuse(state, "the correction did not remove one register per overlap");
}
BENCHMARK(BM_CorrectionWithOverlaps)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv);
}
