// Register transactions: "target=N rmi" followed by steps, answered by one <rmi> element with one
// child per bus transfer, in order.

#include "bridge/auto_response.h"
#include "bridge/commands/handlers.h"
#include "byte_text.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// Read data one line may ask for in all; the reply stays below a few hundred KiB.
constexpr uint32_t kMaxReadBytesPerLine = 65536;
// Ten minutes, the limit for both "waitOnTimeout" and "delay".
constexpr uint32_t kMaxWaitMs = 600000;

// One token of the line in parsed form. The kind decides which of the other fields mean something,
// and RunRmiSteps reads no others.
struct Step {
    enum class Kind { kWrite, kRead, kBusAddress, kWaitOn, kWaitOnTimeout, kDelay } kind;
    std::vector<uint8_t> bytes;  // kWrite: register address, then data
    uint32_t value = 0;          // kRead: byte count; kBusAddress: address; waits: ms
    bool high = false;           // kWaitOn
};

// Checks every step before any of them runs, so a bad line changes nothing on the bus.
std::optional<XmlElement> ParseSteps(const std::vector<std::string>& tokens, size_t address_bytes,
                                     std::vector<Step>* steps) {
    // The limit holds for the line as a whole: "rd=40000 rd=30000" is refused at its second step,
    // because 70000 is above 65536.
    uint32_t read_total = 0;
    for (const auto& token : tokens) {
        // Splits at the first equals sign, so a later one would belong to the value.
        size_t equals = token.find('=');
        if (equals == std::string::npos)
            return ErrorReply(kRmiUnexpectedSubCommand, "unexpected rmi step " + token);
        std::string name = token.substr(0, equals);
        std::string value = token.substr(equals + 1);
        // Tested before the name is looked at, so an unknown step without a value is reported as a
        // missing value.
        if (value.empty()) return ErrorReply(kMissingParameterValue, "missing value for " + name);
        Step step{Step::Kind::kDelay, {}, 0, false};
        if (name == "wr") {
            auto bytes = ParseHex(value);
            if (!bytes) return IllegalValue(name);
            // A write of just the register address is allowed. With two address bytes "wr=0013"
            // passes and "wr=00" is refused.
            if (bytes->size() < address_bytes) {
                return ErrorReply(kRmiWriteInvalidCount, "write shorter than its register address");
            }
            step.kind = Step::Kind::kWrite;
            step.bytes = std::move(*bytes);
        } else if (name == "rd") {
            auto count = Decimal(value, kMaxReadBytesPerLine);
            if (!count || read_total + *count > kMaxReadBytesPerLine) return IllegalValue(name);
            read_total += *count;
            step.kind = Step::Kind::kRead;
            step.value = *count;
        } else if (name == "bus-addr") {
            // Two or four digits are taken, so "2c" passes and "02c" does not.
            auto address = value.size() == 2 || value.size() == 4 ? HexDigits(value, 0) : std::nullopt;
            if (!address) return IllegalValue(name);
            step.kind = Step::Kind::kBusAddress;
            step.value = *address;
        } else if (name == "waitOn") {
            if (value != "attnHigh" && value != "attnLow") return IllegalValue(name);
            step.kind = Step::Kind::kWaitOn;
            step.high = value == "attnHigh";
        } else if (name == "waitOnTimeout" || name == "delay") {
            auto ms = Decimal(value, kMaxWaitMs);
            if (!ms) return IllegalValue(name);
            step.kind = name == "delay" ? Step::Kind::kDelay : Step::Kind::kWaitOnTimeout;
            step.value = *ms;
        } else {
            return ErrorReply(kRmiUnexpectedSubCommand, "unexpected rmi step " + name);
        }
        steps->push_back(std::move(step));
    }
    // No value means that all tokens were good. After a refusal the steps may hold the ones parsed
    // before the bad token, so callers must not run them.
    return std::nullopt;
}

// A failed write reports a count of 0, while a failed read has no count. The name is made a string
// so that the comparison looks at its characters and not at the pointer.
XmlElement NoAcknowledge(const char* name) {
    XmlElement element{name, {}, {}};
    if (std::string(name) == "wr") element.Set("count", "0");
    element.Set("err", std::to_string(kPhysicalAddressFailure));
    element.Set("err_msg", "no acknowledge from the bus address");
    return element;
}

// A target configured for SMBus, or a module that speaks SMBus on any bus (a host that reaches an
// SMBus module over a plain I2C configuration).
bool SpeaksSmbus(const TargetState& target, const Rmi4Module* module) {
    // The module may be null, and then the configured bus decides alone.
    return target.bus == BusKind::kRmiSmbus || (module != nullptr && module->config().smbus);
}

}  // namespace

// Parses the steps and throws them away, so tokens can be checked without touching the bus. The
// address size must be worked out just as in RunRmiSteps, or a line accepted here could be refused
// when it runs. The target has to be a valid index into the targets.
std::optional<XmlElement> CheckRmiSteps(BridgeState& state, uint16_t target,
                                        const std::vector<std::string>& tokens) {
    Rmi4Module* module = state.ModuleAt(target);
    const bool smbus = SpeaksSmbus(state.targets[target], module);
    std::vector<Step> steps;
    return ParseSteps(tokens, smbus ? 1 : (module ? module->config().address_bytes : 1), &steps);
}

// The automatic response code sees the line first, and a reply from it means that the steps are
// not run now. Otherwise they run at once, with waits allowed to block.
XmlElement HandleRmi(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (auto reply = HandleAutoResponseLine(state, target, line)) return *reply;
    return RunRmiSteps(state, target, line.tokens, true);
}

// Parses the whole line, then walks the steps once. Transfers add a child to the reply; address
// changes, timeouts, delays and waits that are met add none. The target must be a valid index,
// which Dispatch has checked for lines from the host.
XmlElement RunRmiSteps(BridgeState& state, uint16_t target, const std::vector<std::string>& tokens,
                       bool allow_waits) {
    TargetState& t = state.targets[target];
    Rmi4Module* module = state.ModuleAt(target);
    // SMBus carries no register address in its writes: a single code byte is a whole write.
    const bool smbus = SpeaksSmbus(t, module);
    // Left null for SMBus, so a module that speaks SMBus is not reached through a HID front.
    I2cHidFront* hid = smbus ? nullptr : state.HidFrontAt(target);
    const size_t address_bytes = smbus ? 1 : (module ? module->config().address_bytes : 1);
    std::vector<Step> steps;
    // Bad steps are reported ahead of a target that is not configured for RMI.
    if (auto refusal = ParseSteps(tokens, address_bytes, &steps)) return *refusal;
    if (!CarriesRmi(t.bus)) return TargetNotConfigured();

    XmlElement reply{"rmi", {}, {}};
    // Applies to the waits that come after it in the line. In "waitOn=attnLow waitOnTimeout=500"
    // the wait still runs with 0 ms and just tests the line.
    uint32_t wait_timeout = 0;
    // The first transfer that fails ends the line: the bridge abandons the steps after it.
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Kind::kBusAddress:
                // Kept in the target's state, so it outlasts this line, even when a later step
                // fails. Later lines go on using the address until one changes it.
                t.bus_address = static_cast<uint16_t>(step.value);
                break;
            case Step::Kind::kWaitOnTimeout:
                wait_timeout = step.value;
                break;
            case Step::Kind::kDelay:
                break;
            case Step::Kind::kWaitOn: {
                // An automatic response runs with the bridge's lock held: it looks at the line once.
                const bool reached = allow_waits ? state.wait_for_line(target, step.high, wait_timeout)
                                                 : !state.line_high || state.line_high(target) == step.high;
                // A missed wait ends the line as a failed transfer does: its error becomes the
                // last child, and the steps behind it are not run.
                if (!reached) {
                    XmlElement timeout{"waitOn", {}, {}};
                    timeout.Set("err", std::to_string(kIoWaitOnTimeout));
                    timeout.Set("err_msg", "attention wait timed out");
                    reply.children.push_back(std::move(timeout));
                    return reply;
                }
                break;
            }
            case Step::Kind::kWrite:
                // A plain device at the current address is tried before the module, so its bytes
                // pass as they are, with no SMBus or HID handling.
                if (PlainI2cDevice* device = module ? module->BusDevice(t.bus_address) : nullptr) {
                    device->Write(step.bytes);
                    // The count includes the register address: "wr=001301" is answered with 3.
                    reply.children.push_back(XmlElement{"wr", {{"count", std::to_string(step.bytes.size())}}, {}});
                    break;
                }
                // The children of earlier transfers stay in the reply, so the host can see how far
                // the line got.
                if (!module || !module->Acknowledges(t.bus_address)) {
                    reply.children.push_back(NoAcknowledge("wr"));
                    return reply;
                }
                if (smbus) {
                    // A write the SMBus side turns down looks to the host just like a missing
                    // acknowledge.
                    if (!module->smbus().Write(*module, step.bytes)) {
                        reply.children.push_back(NoAcknowledge("wr"));
                        return reply;
                    }
                } else if (hid) {
                    hid->Write(step.bytes);
                } else {
                    // The second argument tells the module whether the bytes came over SPI.
                    module->BusWrite(step.bytes, t.bus == BusKind::kRmiSpi);
                }
                reply.children.push_back(
                    XmlElement{"wr", {{"count", std::to_string(step.bytes.size())}}, {}});
                break;
            case Step::Kind::kRead: {
                // The same order as for writes: a plain device at this address answers before the
                // module is asked.
                if (PlainI2cDevice* device = module ? module->BusDevice(t.bus_address) : nullptr) {
                    XmlElement read{"rd", {}, {}};
                    const std::vector<uint8_t> data = device->Read(step.value);
                    // The attribute's name changes with the encoding, so the host can tell base64
                    // from hex.
                    read.Set(t.base64 ? "b64" : "data", t.base64 ? ToBase64(data) : ToHex(data));
                    read.Set("status", "00");
                    reply.children.push_back(std::move(read));
                    break;
                }
                if (!module || !module->Acknowledges(t.bus_address)) {
                    reply.children.push_back(NoAcknowledge("rd"));
                    return reply;
                }
                std::vector<uint8_t> data;
                if (smbus) {
                    // An empty result is a failed read and ends the line.
                    auto block = module->smbus().Read(*module, step.value);
                    if (!block) {
                        reply.children.push_back(NoAcknowledge("rd"));
                        return reply;
                    }
                    data = std::move(*block);
                } else if (hid) {
                    data = hid->Read(step.value);
                } else if (module->NextReadFails(step.value)) {
                    reply.children.push_back(NoAcknowledge("rd"));
                    return reply;
                } else {
                    data = module->BusRead(step.value);
                }
                XmlElement read{"rd", {}, {}};
                read.Set(t.base64 ? "b64" : "data", t.base64 ? ToBase64(data) : ToHex(data));
                // Set on reads that returned data; failed ones carry an error code and message
                // instead.
                read.Set("status", "00");
                reply.children.push_back(std::move(read));
                break;
            }
        }
    }
    // Reached when no step failed. A line without transfers gets an element with no children.
    return reply;
}

}  // namespace vbench
