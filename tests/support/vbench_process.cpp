/*
 * Writes a scenario as text, starts the vbench program on it in a private temporary folder and
 * drives it over a Unix control socket. Start hands the text to StartWithText, which writes the
 * scenario file, spawns the process and polls until the port file appears; Stop ends and reaps the
 * process and removes the folder. The command methods build one line, pass it to Control and judge
 * the reply by its leading "ok". They share the pid and the socket path, so they need a successful
 * start before them.
 */
#include "support/vbench_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef ORVANE_BIN_DIR
#error "ORVANE_BIN_DIR must name the folder of the built programs"
#endif

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(2);

// False when the file cannot be opened, which StartWithText takes as "not written yet". A file
// that exists but is empty gives true and empty text.
bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    *out = content.str();
    return true;
}

// Reads one decimal port per line, all or nothing: `out` is assigned only after the last line has
// passed. "0", "65536", "80x" and an empty line are refused; a text without lines gives an empty
// list.
bool ParsePorts(const std::string& text, std::vector<uint16_t>* out) {
    std::istringstream lines(text);
    std::string line;
    std::vector<uint16_t> ports;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        unsigned long value = std::strtoul(line.c_str(), &end, 10);
        if (line.empty() || *end != '\0' || value == 0 || value > 65535) return false;
        ports.push_back(static_cast<uint16_t>(value));
    }
    *out = std::move(ports);
    return true;
}

std::string MakeTempDir() {
    // Unix socket paths are short (108 bytes), so fall back to /tmp for a long TMPDIR.
    const char* tmp = std::getenv("TMPDIR");
    // The longest TMPDIR taken has 59 characters; with 14 for "/vbench-XXXXXX" and 13 for
    // "/control.sock" the path has 86, which fits a socket address.
    std::string base = (tmp && *tmp && std::strlen(tmp) < 60) ? tmp : "/tmp";
    std::string pattern = base + "/vbench-XXXXXX";
    // The empty string marks the failure; StartWithText then takes the reason from errno.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

std::string ModuleText(const VbenchModule& module) {
    std::ostringstream out;
    out << "[module]\n"
        << "target = " << module.target << "\n";
    for (const auto& f : module.functions) {
        // The casts matter: a stream prints a uint8_t as a character, so a number of 1 would come
        // out as a control byte and not as "1".
        out << "function = " << unsigned(f.number) << " page=" << unsigned(f.page)
            << " query=" << unsigned(f.query) << " command=" << unsigned(f.command)
            << " control=" << unsigned(f.control) << " data=" << unsigned(f.data)
            << " interrupts=" << unsigned(f.interrupts) << " version=" << unsigned(f.version) << "\n";
    }
    // The address is written in decimal and the bytes as hex pairs without gaps: address 16 with
    // bytes 0x0A and 0xFF gives "registers = 16 0AFF". Each entry has its own line, which keeps
    // the order of the vector.
    for (const auto& [address, bytes] : module.registers) {
        out << "registers = " << address << " ";
        for (uint8_t byte : bytes) {
            char digits[3];
            // Two digits and the closing null fill the buffer. The zero padding keeps 5 as "05",
            // so that the pairs stay aligned.
            std::snprintf(digits, sizeof digits, "%02X", byte);
            out << digits;
        }
        out << "\n";
    }
    if (!module.product_id.empty()) out << "product_id = " << module.product_id << "\n";
    out << "address_bytes = " << unsigned(module.address_bytes) << "\n";
    if (module.bus_address) {
        out << "bus_address = " << *module.bus_address << "\n";
    } else {
        out << "bus_address = any\n";
    }
    // `extra` goes last, while [module] is still the open section, so its raw lines belong to it.
    // They must bring their own line ends, since none is added.
    out << "attention = " << (module.attention_active_high ? "high" : "low") << "\n"
        << "reset_interrupt = " << (module.reset_interrupt ? "on" : "off") << "\n"
        << "supply_current = " << module.supply_current << "\n"
        << "led_current = " << module.led_current << "\n"
        << "attention_period = " << module.attention_period << "\n"
        << module.extra;
    return out.str();
}

std::string HidText(const VbenchHid& hid) {
    std::ostringstream out;
    out << "[hid]\n"
        << "vendor_id = " << hid.vendor_id << "\n"
        << "product_id = " << hid.product_id << "\n"
        << "version = " << hid.version << "\n"
        << "bus = " << hid.bus << "\n";
    if (!hid.dialect.empty()) out << "dialect = " << hid.dialect << "\n";
    out << "kind = " << hid.kind << "\n";
    if (!hid.location.empty()) out << "location = " << hid.location << "\n";
    // A missing optional is written as an empty value, whereas an empty dialect or location above
    // leaves out its whole line.
    out << "manufacturer = " << hid.manufacturer.value_or("") << "\n"
        << "product = " << hid.product.value_or("") << "\n"
        << "serial_number = " << hid.serial_number.value_or("") << "\n"
        << "input_length = " << hid.input_length << "\n"
        << "output_length = " << hid.output_length << "\n"
        << "feature_length = " << hid.feature_length << "\n"
        << "finger = " << (hid.finger ? "on" : "off") << "\n"
        << "pen = " << (hid.pen ? "on" : "off") << "\n"
        << "plugged = " << (hid.plugged ? "on" : "off") << "\n"
        << "mode = " << unsigned(hid.mode) << "\n"
        << "extended_feature = " << (hid.extended_feature ? "on" : "off") << "\n"
        << "refuse_first_mode_set = " << (hid.refuse_first_mode_set ? "on" : "off") << "\n"
        << hid.extra;
    // The module section starts only after `hid.extra`, so those raw lines stay in [hid].
    if (hid.module) {
        // The module section of a HID device takes the same keys, without a bridge target.
        std::string text = ModuleText(*hid.module);
        // ModuleText writes this key right after the section header, so the first match is the
        // right one even when `extra` repeats it. For "[module]\ntarget = 0\n" the match is at 9
        // and the newline at 19, so 11 characters go, the newline included.
        size_t target = text.find("target = ");
        if (target != std::string::npos) text.erase(target, text.find('\n', target) - target + 1);
        out << text;
    }
    return out.str();
}

// "ok k=v k=v" -> {k: v}; empty on failure.
std::map<std::string, std::string> ParsePairs(const std::string& reply) {
    // Words without '=' are skipped, and the split is at the first '=', so "a=b=c" gives a the
    // value "b=c". A name that comes twice keeps its last value.
    std::map<std::string, std::string> pairs;
    if (reply.rfind("ok ", 0) != 0) return pairs;
    std::istringstream words(reply.substr(3));
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals != std::string::npos) pairs[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return pairs;
}

// The selector goes between the command and its arguments, which callers append afterwards: "irq"
// with "1:0" gives "irq 1:0". An empty one adds no stray space.
std::string WithWhere(const std::string& command, const std::string& where) {
    return where.empty() ? command : command + " " + where;
}

}  // namespace

// Turns the scenario into the sections the bench reads. A module's text does not name its bridge,
// so each bridge's modules are written directly after it and before the next [bridge].
std::string VbenchScenario::Text() const {
    std::ostringstream out;
    for (const auto& bridge : bridges) {
        out << "[bridge]\n"
            << "serial_number = " << bridge.serial_number << "\n"
            << "bridge_type = " << bridge.bridge_type << "\n"
            << "firmware = " << bridge.firmware << "\n";
        if (bridge.build) out << "build = " << *bridge.build << "\n";
        out << "protocol = " << bridge.protocol << "\n"
            << "info = " << bridge.info << "\n"
            << "board_revision = " << bridge.board_revision << "\n"
            << "greeting = " << (bridge.greeting ? "on" : "off") << "\n";
        if (!bridge.greeting_text.empty()) out << "greeting_text = " << bridge.greeting_text << "\n";
        out << "tcp_port = " << bridge.tcp_port << "\n"
            << "targets = " << bridge.targets << "\n"
            << "gpio_input = " << bridge.gpio_input << "\n"
            << "mep_tx_reply = " << (bridge.mep_tx_element ? "tx" : "ok") << "\n"
            << "gpio = " << (bridge.gpio ? "on" : "off") << "\n"
            << "unknown_command_error = " << bridge.unknown_command_error << "\n";
        for (const auto& module : bridge.modules) out << ModuleText(module);
    }
    for (const auto& hid : hid_devices) out << HidText(hid);
    // When a fault is set, [faults] is the section open when `extra` follows, so raw text meant
    // for another section must start with its own header.
    if (!fault.empty()) out << "[faults]\nfault = " << fault << "\n";
    out << extra;
    return out.str();
}

std::string VbenchProcess::BinaryPath() {
    return std::string(ORVANE_BIN_DIR) + "/vbench";
}

VbenchProcess::~VbenchProcess() {
    // Uses the default deadline, so a bench that ignores SIGTERM can hold the destructor for about
    // five seconds before it is killed.
    Stop();
}

bool VbenchProcess::Start(const VbenchScenario& scenario, std::chrono::milliseconds deadline) {
    return StartWithText(scenario.Text(), deadline);
}

bool VbenchProcess::StartWithText(const std::string& scenario_text, std::chrono::milliseconds deadline) {
    // Lets one object be started again: the former bench and its folder go before the new paths
    // replace the old ones. On a fresh object it finds nothing to stop.
    Stop();
    error_.clear();
    dir_ = MakeTempDir();
    if (dir_.empty()) {
        error_ = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return false;
    }
    const std::string scenario_path = dir_ + "/scenario.ini";
    const std::string port_path = dir_ + "/ports";
    control_path_ = dir_ + "/control.sock";
    virtual_hw_path_ = dir_ + "/vhw.sock";
    {
        std::ofstream file(scenario_path, std::ios::binary);
        file << scenario_text;
        // Flushing here brings out a write error while it can still be reported, and the end of
        // the block closes the file before the bench is spawned.
        if (!file.flush()) {
            error_ = "cannot write " + scenario_path;
            RemoveFiles();
            return false;
        }
    }

    const std::string binary = BinaryPath();
    std::vector<std::string> args = {binary,    "--scenario", scenario_path, "--port-file",
                                     port_path, "--control",  control_path_,
                                     "--virtual-hw", virtual_hw_path_, "--exit-with-parent"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // With no file actions or attributes the bench inherits the test's streams and signal
    // settings. posix_spawn returns its error number, so the message below uses `spawned` and not
    // errno.
    int spawned = posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        error_ = "cannot start " + binary + ": " + std::strerror(spawned);
        RemoveFiles();
        return false;
    }
    // From here on a failure must go through Stop, or reap the child as below; until now there
    // were only files to remove.
    pid_ = pid;

    const auto until = Clock::now() + deadline;
    // Each pass looks for the port file, then for an early end of the child, and last at the
    // clock, so the file is looked for at least once even with a zero deadline.
    for (;;) {
        std::string text;
        if (ReadFile(port_path, &text)) {
            if (ParsePorts(text, &ports_)) return true;
            // The message is set before Stop, which leaves error_ alone, so the caller still finds
            // it.
            error_ = "vbench wrote a bad port file: " + text;
            Stop();
            return false;
        }
        int status = 0;
        // This call reaps the child, so pid_ must be reset at once: a later Stop would otherwise
        // signal a number the system may have given to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "vbench ended before listening (" +
                     (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status))) +
                     ")";
            RemoveFiles();
            return false;
        }
        if (Clock::now() >= until) {
            error_ = "vbench did not listen within the deadline";
            Stop();
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Asks with SIGTERM, polls until the deadline, then kills. The result is the raw wait status, to
// be read with WIFEXITED and its kin. Calling it again is harmless, since pid_ is then -1 and dir_
// is empty.
int VbenchProcess::Stop(std::chrono::milliseconds deadline) {
    int status = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto until = Clock::now() + deadline;
        bool ended = false;
        while (Clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            // The wait may block, as SIGKILL cannot be refused. It is repeated when a signal
            // handler interrupts it, so that the child is reaped and does not stay a zombie.
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    ports_.clear();
    virtual_hw_path_.clear();
    RemoveFiles();
    return status;
}

// rmdir takes only an empty folder, so the files are unlinked by name first; a name that is not
// there just makes its unlink fail. A new file placed in the folder must be added to this list, or
// the folder stays behind.
void VbenchProcess::RemoveFiles() {
    if (dir_.empty()) return;
    for (const char* name : {"/scenario.ini", "/ports", "/ports.tmp", "/control.sock", "/vhw.sock"}) {
        unlink((dir_ + name).c_str());
    }
    rmdir(dir_.c_str());
    dir_.clear();
}

// Opens a new connection for each command, sends one line and reads up to the first newline.
// Failures of the channel come back as text starting with "error", so callers that look for "ok"
// treat them like a refusal by the bench.
std::string VbenchProcess::Control(const std::string& command, std::chrono::milliseconds timeout) {
    // Reads errno when called, so it has to run right after the failed call and before close,
    // which may change it.
    auto fail = [](const std::string& what) {
        return "error control channel: " + what + ": " + std::strerror(errno);
    };
    if (pid_ <= 0) return "error control channel: vbench is not running";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    timeval tv{};
    // Splits the time-out for the socket options: 1500 ms becomes 1 s and 500000 us. It limits
    // each blocking socket call, not the whole exchange, and a zero value means no limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most its size less one is copied, so the path ends in a
    // null.
    std::strncpy(address.sun_path, control_path_.c_str(), sizeof address.sun_path - 1);
    std::string reply;
    std::string line = command + "\n";
    // MSG_NOSIGNAL on the send makes a closed connection an ordinary error; without it SIGPIPE
    // could end the test program. A short send counts as a failure too.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        reply = fail("connect");
    } else if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        reply = fail("send");
    } else {
        char buffer[512];
        for (;;) {
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // Zero means the bench closed the connection before a newline; errno says nothing
                // then, so `fail` is not used. Any partial reply is replaced.
                reply = got == 0 ? "error control channel: closed" : fail("recv");
                break;
            }
            reply.append(buffer, static_cast<size_t>(got));
            // A reply may come in several pieces, so the whole text gathered so far is searched.
            // The newline and whatever follows it are cut off.
            size_t newline = reply.find('\n');
            if (newline != std::string::npos) {
                reply.resize(newline);
                break;
            }
        }
    }
    close(fd);
    return reply;
}

bool VbenchProcess::SetFault(const std::string& fault) {
    return Control("fault " + fault) == "ok";
}

bool VbenchProcess::AnswerClientRequest(const std::string& request) {
    // Only the start of the reply is compared here, so a command that answers with values also
    // counts as taken; SetFault wants exactly "ok".
    if (request.rfind("CONTROL ", 0) == 0) return Control(request.substr(8)).rfind("ok", 0) == 0;
    // "fault" without an argument asks for the armed fault, and "ok none" means that none is left.
    if (request == "TAKEN") return Control("fault") == "ok none";
    return SetFault(request);
}

// Reads "ok name=value ..." with decimal values. After a failed command the map is empty, so a
// lookup with [] gives 0, the same as a counter that has not moved.
std::map<std::string, uint64_t> VbenchProcess::Counters() {
    std::map<std::string, uint64_t> counters;
    std::string reply = Control("counters");
    if (reply.rfind("ok ", 0) != 0) return counters;
    std::istringstream words(reply.substr(3));
    std::string word;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        counters[word.substr(0, equals)] = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
    }
    return counters;
}

}  // namespace orvane::test

namespace orvane::test {

// Where(1, 0) gives "1:0", the form the other methods take as `where`.
std::string VbenchProcess::Where(size_t bridge, uint16_t target) {
    return std::to_string(bridge) + ":" + std::to_string(target);
}

bool VbenchProcess::SendUnsolicited(const std::string& line, size_t bridge) {
    // Bridge 0 has the short form "send LINE"; bridge 2 gets "send-to 2 LINE".
    return Control(bridge == 0 ? "send " + line : "send-to " + std::to_string(bridge) + " " + line) == "ok";
}

bool VbenchProcess::AssertAttention(const std::string& where) {
    return Control(WithWhere("attn", where) + " assert") == "ok";
}

bool VbenchProcess::ClearAttention(const std::string& where) {
    return Control(WithWhere("attn", where) + " clear") == "ok";
}

bool VbenchProcess::RaiseInterrupts(uint32_t bits, const std::string& where) {
    // The bits go out in decimal: 0x05 for module "1:0" is sent as "irq 1:0 5".
    return Control(WithWhere("irq", where) + " " + std::to_string(bits)) == "ok";
}

bool VbenchProcess::ResetModule(const std::string& where) {
    return Control(WithWhere("module-reset", where)) == "ok";
}

std::optional<uint64_t> VbenchProcess::PageSelects(const std::string& where) {
    std::string reply = Control(WithWhere("page-selects", where));
    // nullopt keeps a failed command apart from a true count of 0. The number starts after the
    // three characters of "ok ".
    if (reply.rfind("ok ", 0) != 0) return std::nullopt;
    return std::strtoull(reply.c_str() + 3, nullptr, 10);
}

std::optional<std::vector<uint8_t>> VbenchProcess::ReadRegisters(uint16_t address, size_t count,
                                                                 const std::string& where) {
    std::string reply =
        Control(WithWhere("reg-read", where) + " " + std::to_string(address) + " " + std::to_string(count));
    // Tested without the space, so a bare "ok" gives an empty vector and not nullopt.
    if (reply.rfind("ok", 0) != 0) return std::nullopt;
    std::string hex = reply.size() > 3 ? reply.substr(3) : std::string();
    std::vector<uint8_t> bytes;
    // Takes two hex digits at a time: "0AFF" gives 10 and 255. Writing the bound as i + 1 avoids
    // an underflow on empty text and leaves out a lone last digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

bool VbenchProcess::WriteRegisters(uint16_t address, const std::vector<uint8_t>& bytes,
                                   const std::string& where) {
    std::string hex;
    for (uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    // The address is decimal and the bytes are hex, as in the scenario text: address 16 with 0x0A
    // and 0xFF is sent as "reg-write 16 0AFF".
    return Control(WithWhere("reg-write", where) + " " + std::to_string(address) + " " + hex) == "ok";
}

std::map<std::string, std::string> VbenchProcess::ControlPairs(const std::string& command) {
    return ParsePairs(Control(command));
}

// Call it after a successful start, as the path is empty before that and after Stop. It replaces
// values already set, for the whole process, and Stop does not take them back.
void VbenchProcess::UseAsVirtualHardware(const char* sleep_scale) {
    setenv("ORVANE_VIRTUAL_HW", virtual_hw_path_.c_str(), 1);
    setenv("ORVANE_SLEEP_SCALE", sleep_scale, 1);
}

std::map<std::string, std::string> VbenchProcess::ModuleState(const std::string& where) {
    return ParsePairs(Control(WithWhere("module", where)));
}

std::map<std::string, std::string> VbenchProcess::TargetState(const std::string& where) {
    // The target is always spelled out here, so an empty `where` becomes "0" and is not dropped as
    // WithWhere would do.
    return ParsePairs(Control(where.empty() ? "target 0" : "target " + where));
}

bool VbenchProcess::Restore() {
    return Control("restore") == "ok";
}

std::string VbenchProcess::HidPlugId(size_t index) {
    const std::string status = Control("hid " + std::to_string(index));
    // The leading space keeps a longer name that ends in "id" from matching.
    const size_t at = status.find(" id=");
    if (at == std::string::npos) return status;
    // The value starts four characters after the match: in "ok id=7 x" the match is at 2, the
    // value at 6 and the next space at 7, which gives "7". When no space follows, the length is
    // huge and substr stops at the end of the reply.
    return status.substr(at + 4, status.find(' ', at + 4) - (at + 4));
}

std::vector<std::string> VbenchProcess::ModuleWriters(const std::string& where) {
    const std::string reply = Control(where.empty() ? "module-writers" : "module-writers " + where);
    std::vector<std::string> writers;
    // Entries hold spaces, so the split is at commas, starting after "ok ": "ok pid 12,tcp 3"
    // gives "pid 12" and "tcp 3". A failed reply gives an empty list.
    for (size_t start = 3; reply.rfind("ok ", 0) == 0 && start < reply.size();) {
        // For the last entry find answers npos, which min turns into the end of the reply.
        const size_t end = std::min(reply.find(',', start), reply.size());
        writers.push_back(reply.substr(start, end - start));
        start = end + 1;
    }
    return writers;
}

// Looks through the whole list each time, so a write made before the call counts as well. Entries
// are compared whole, so pid 12 does not match "pid 123". With a zero limit it answers false
// without asking the bench.
bool VbenchProcess::WaitUntilWrittenBy(pid_t pid, const std::string& where, std::chrono::milliseconds limit) {
    const std::string writer = "pid " + std::to_string(pid);
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        const std::vector<std::string> writers = ModuleWriters(where);
        if (std::find(writers.begin(), writers.end(), writer) != writers.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace orvane::test
