#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test {

// One Page Description Table entry of a module (bases are offsets on the function's page).
struct VbenchFunction {
    uint8_t number = 0;
    uint8_t page = 0;
    uint8_t query = 0;
    uint8_t command = 0;
    uint8_t control = 0;
    uint8_t data = 0;
    uint8_t interrupts = 0;
    uint8_t version = 0;
};

// One RMI4 module on a bridge target; the defaults are the bench's own.
struct VbenchModule {
    uint16_t target = 0;
    std::vector<VbenchFunction> functions;  // empty: the bench's default table (F01 alone)
    // Power-on register bytes by 16-bit address, applied in order over the laid-out image.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> registers;
    std::string product_id;  // empty: the bench's default
    uint8_t address_bytes = 2;
    std::optional<uint16_t> bus_address = 0x2C;  // nullopt: answers every bus address
    bool attention_active_high = false;
    bool reset_interrupt = true;
    uint32_t supply_current = 1500;
    uint32_t led_current = 0;
    double attention_period = 0;  // ms; 0: "measure attnPeriod" finds no assertions
    std::string extra;            // raw "key = value" lines added to the section
};

// One bridge of a generated scenario; the defaults are the bench's documented example bridge.
struct VbenchBridge {
    uint32_t serial_number = 1234;
    uint32_t bridge_type = 18;
    std::string firmware = "1.25";
    std::optional<uint32_t> build = 7;
    std::string protocol = "1.15";
    std::string info = "Hbx virtual bridge";
    uint32_t board_revision = 3;
    bool greeting = false;
    std::string greeting_text;  // empty: the bench's own "bridge <serial> ready"
    uint16_t tcp_port = 0;
    uint16_t targets = 4;
    uint32_t gpio_input = 0;
    bool mep_tx_element = false;        // answer "mep tx=" with <tx status="ok"/>
    bool gpio = true;                   // false: a bridge without pins (gpio lines are unknown to it)
    uint32_t unknown_command_error = 410;  // the code a line of an unknown command is refused with
    std::vector<VbenchModule> modules;  // empty: one default module on target 0
};

// One HID touch device served on the virtual-hardware socket; the defaults are the bench's own.
struct VbenchHid {
    uint16_t vendor_id = 0x1209;
    uint16_t product_id = 0x0001;
    uint16_t version = 0x0100;
    std::string bus = "usb";          // "usb" or "i2c"
    std::string dialect;              // "", "rmi" or "spb" ("": the bus's own)
    std::string kind = "module";      // "module" or "bridge-lite"
    std::string location;             // empty: the bench's "hid-<index>"
    std::optional<std::string> manufacturer = "Vbench";  // nullopt: the device has none
    std::optional<std::string> product = "Vbench HID touch";
    std::optional<std::string> serial_number;
    uint16_t input_length = 64;
    uint16_t output_length = 64;
    uint16_t feature_length = 5;
    bool finger = true;
    bool pen = true;
    bool plugged = true;
    uint8_t mode = 0;
    bool extended_feature = false;
    bool refuse_first_mode_set = false;
    std::optional<VbenchModule> module;  // nullopt: the default module
    std::string extra;                   // raw "key = value" lines added to the [hid] section
};

struct VbenchScenario {
    std::vector<VbenchBridge> bridges{VbenchBridge{}};
    std::vector<VbenchHid> hid_devices;
    std::string fault;  // the fault active from the start ("" for none), e.g. "once late 3000"
    std::string extra;  // raw scenario text appended as it stands

    std::string Text() const;
};

// A vbench process started for one test: spawned without a shell on a generated scenario in a
// private temporary folder, stopped (SIGTERM, then SIGKILL) and cleaned up by the destructor.
class VbenchProcess {
  public:
    VbenchProcess() = default;
    ~VbenchProcess();
    VbenchProcess(const VbenchProcess&) = delete;
    VbenchProcess& operator=(const VbenchProcess&) = delete;

    // Starts the bench and waits until it listens. False, with error(), when the program is missing,
    // exits early (a bad scenario) or does not listen before the deadline.
    bool Start(const VbenchScenario& scenario,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));
    bool StartWithText(const std::string& scenario_text,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));
    // Stops the bench and answers its wait status (-1 when it was not running).
    int Stop(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    // The TCP port of a bridge, in scenario order (0 when there is none).
    uint16_t port(size_t bridge = 0) const { return bridge < ports_.size() ? ports_[bridge] : 0; }
    const std::vector<uint16_t>& ports() const { return ports_; }
    // The virtual-hardware socket (for ORVANE_VIRTUAL_HW) while the bench runs.
    const std::string& virtual_hw_path() const { return virtual_hw_path_; }

    // Sends one control command and answers the bench's reply line ("ok ...", "error ...");
    // "error control channel: ..." when the channel itself fails.
    std::string Control(const std::string& command,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // A control command's reply "ok name=value ..." as name -> value (empty on failure).
    std::map<std::string, std::string> ControlPairs(const std::string& command);
    // Points this process's virtual-hardware backends at the bench (ORVANE_VIRTUAL_HW) and
    // scales the fixed waits by sleep_scale (ORVANE_SLEEP_SCALE). A library that has
    // enumerated already keeps the bench it found first.
    void UseAsVirtualHardware(const char* sleep_scale = "0.1");
    // "fault " + fault; true when the bench took it.
    bool SetFault(const std::string& fault);
    // Answers a request of a client program the test starts (the text after its
    // "FAULT " prefix): "CONTROL <command>" runs a bench command, "TAKEN" tells
    // whether the bench has used the last fault up, anything else is a fault to set.
    bool AnswerClientRequest(const std::string& request);
    // The "counters" reply as name -> value (empty on failure).
    std::map<std::string, uint64_t> Counters();

    // Modules and targets. `where` selects "BRIDGE:TARGET"; empty means bridge 0 and its first
    // module (for TargetState: target 0).
    static std::string Where(size_t bridge, uint16_t target);
    // Sends a line the bridge emits on its own (for example "<trace msg=\"x\"/>") to every
    // connection of the bridge.
    bool SendUnsolicited(const std::string& line, size_t bridge = 0);
    // Holds the module's attention line asserted / releases it and clears its interrupt status.
    bool AssertAttention(const std::string& where = {});
    bool ClearAttention(const std::string& where = {});
    // ORs bits into the module's F01 interrupt status (attention follows when they are enabled).
    bool RaiseInterrupts(uint32_t bits, const std::string& where = {});
    bool ResetModule(const std::string& where = {});
    // Page-select register writes seen since start, "restore" or the module's own reset counters.
    std::optional<uint64_t> PageSelects(const std::string& where = {});
    // The register image without side effects (no clear-on-read, page select not counted).
    std::optional<std::vector<uint8_t>> ReadRegisters(uint16_t address, size_t count,
                                                      const std::string& where = {});
    bool WriteRegisters(uint16_t address, const std::vector<uint8_t>& bytes, const std::string& where = {});
    // "powered", "page", "page_selects", "resets", "attention" of the module.
    std::map<std::string, std::string> ModuleState(const std::string& where = {});
    // "bus", "base64", "attn", "powered", "vdd", ... of a target.
    std::map<std::string, std::string> TargetState(const std::string& where = {});
    // Every bridge and module back to the start state (unconfigured, unpowered, power-on image).
    bool Restore();
    // The bench's number for HID device `index` as plugged now: a new one each
    // time it comes back (as a USB device re-enumerated by its reset); the
    // reply itself when it has none.
    std::string HidPlugId(size_t index);
    // Whose writes the module took ("module-writers"), oldest first, one entry per change of
    // writer ("pid N", "tcp N", "?"); a writer listed twice wrote between another's writes.
    // `where` as for the other module commands ("hid:N" for a HID device's module).
    std::vector<std::string> ModuleWriters(const std::string& where = {});
    // Waits at most `limit` until the module has taken a write from process `pid`.
    bool WaitUntilWrittenBy(pid_t pid, const std::string& where = {},
                            std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

    static std::string BinaryPath();

  private:
    void RemoveFiles();

    pid_t pid_ = -1;
    std::string dir_;
    std::string control_path_;
    std::string virtual_hw_path_;
    std::vector<uint16_t> ports_;
    std::string error_;
};

}  // namespace orvane::test
