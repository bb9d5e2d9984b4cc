// Control commands on a module's flash and bus: read back an area of the flash, arm a power
// failure during a block write, count the bytes of the bus transfers.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "byte_text.h"
#include "control/module_selector.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// Both the largest count that may be asked for and the count used when none is given.
constexpr uint64_t kMaxFlashRead = 65536;

}  // namespace

// Checks the command name first, then takes the selector, then handles each command with the words
// left over. The lambdas given to OnModule return nothing, so results and errors leave them
// through captured variables, which are looked at only after OnModule has said "ok".
std::optional<std::string> RunFlashControlCommand(Bench& bench, std::string_view line) {
    const size_t blank = line.find(' ');
    const std::string_view command = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    // Must come before any argument check, so that a line of another family is passed on and not
    // answered with an error from here.
    if (command != "flash-read" && command != "flash-power-loss" && command != "bus-bytes" && command != "bus-device")
        return std::nullopt;
    auto args = SplitWords(rest);
    Selector selector;
    std::string error;
    if (!TakeSelector(bench, &args, &selector, &error)) return error;
    // TakeSelector checks the bridge only when a selector was given. The default bridge 0 needs
    // this test too, since OnModule indexes the bridges without one.
    if (!selector.hid && selector.bridge >= bench.bridges().size())
        return "error no bridge " + std::to_string(selector.bridge);

    if (command == "bus-bytes") {
        if (args.size() > 1 || (args.size() == 1 && args[0] != "reset"))
            return "error bus-bytes takes nothing or reset";
        const bool reset = args.size() == 1;
        std::string data;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            data = "read=" + std::to_string(m.bus_bytes_read()) + " written=" + std::to_string(m.bus_bytes_written());
            // The counts are put into the text before they are zeroed, so "bus-bytes reset"
            // answers with the values it clears.
            if (reset) m.ResetBusBytes();
        });
        return reply == "ok" ? "ok " + data : reply;
    }
    if (command == "bus-device") {
        uint64_t address = 0;
        // 0x7F is the highest 7-bit I2C address.
        if (args.size() != 1 || !ParseNumber(args[0], 0x7F, &address)) return "error bus-device takes a bus address";
        std::string data;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            if (const PlainI2cDevice* device = m.BusDevice(static_cast<uint16_t>(address))) {
                data = "reads=" + std::to_string(device->reads()) + " writes=" + std::to_string(device->data_writes()) +
                       " registers=" + ToHex(device->registers());
            }
        });
        if (reply != "ok") return reply;
        // A device that was found always writes some text, so empty data after an "ok" means there
        // is none at that address.
        return data.empty() ? "error no such bus device" : "ok " + data;
    }
    if (command == "flash-power-loss") {
        uint64_t blocks = 0;
        if (args.size() != 1 || !ParseNumber(args[0], 0xFFFFFFFFu, &blocks))
            return "error flash-power-loss takes a block count (0 disarms)";
        // OnModule answers "ok" whenever the module was reached, so this flag tells whether there
        // was a flash to arm.
        bool flash = false;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            if (!m.flash()) return;
            m.flash()->ArmPowerLoss(static_cast<uint32_t>(blocks));
            flash = true;
        });
        if (reply != "ok") return reply;
        return flash ? "ok" : "error the module has no flash function";
    }
    // flash-read AREA [OFFSET COUNT]
    uint64_t offset = 0, count = kMaxFlashRead;
    // One word or three: an offset without a count is refused. With the area alone, the read
    // starts at 0 and stops after 65536 bytes, even if the area is longer.
    if ((args.size() != 1 && args.size() != 3) ||
        (args.size() == 3 && (!ParseNumber(args[1], 0xFFFFFFFFu, &offset) ||
                              !ParseNumber(args[2], kMaxFlashRead, &count)))) {
        return "error flash-read takes an area and optionally an offset and a count up to 65536";
    }
    const std::string area(args[0]);
    std::vector<uint8_t> bytes;
    std::string problem;
    std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
        const FlashFunction* flash = static_cast<const Rmi4Module&>(m).flash();
        const std::vector<uint8_t>* contents = flash ? flash->Contents(area) : nullptr;
        if (!contents) {
            problem = flash ? "error no flash area " + area : "error the module has no flash function";
            return;
        }
        // Must stay ahead of the subtraction below, which is unsigned and would wrap. An offset
        // equal to the size passes and reads zero bytes.
        if (offset > contents->size()) {
            problem = "error offset past the area";
            return;
        }
        // Cuts the count at the end of the area: with 100 bytes, offset 90 and count 65536, take
        // is 10.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, contents->size() - offset));
        bytes.assign(contents->begin() + static_cast<ptrdiff_t>(offset),
                     contents->begin() + static_cast<ptrdiff_t>(offset + take));
    });
    if (reply != "ok") return reply;
    if (!problem.empty()) return problem;
    return "ok " + ToHex(bytes);
}

}  // namespace vbench
