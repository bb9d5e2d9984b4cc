// What a debugger sends the debug server: bytes received in pieces of any size
// come out as whole command lines in order, or stop the connection when a line
// can never fit; the stop command and the server settings read without fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

#include "tplxapi/streams/debugger_shared/command_text.h"
#include "tplxapi/streams/debugger_shared/server_settings.h"

namespace {

using debugger_shared::CommandLineBuffer;

// Checks the stop command against a plain reading of "target=N stop".
void CheckStop(std::string_view line, uint16_t target) {
    const bool stop = debugger_shared::IsStopCommand(line, target);
    uint64_t number = 0;
    size_t at = 0;
    if (line.substr(0, 7) == "target=") {
        for (at = 7; at < line.size() && line[at] >= '0' && line[at] <= '9' && number <= 0xFFFF; ++at)
            number = number * 10 + static_cast<uint64_t>(line[at] - '0');
        if (number > 0xFFFF) {
            if (stop) __builtin_trap();
            return;
        }
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (stop != (number == target && line.substr(at, 4) == "stop")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte sets the piece size of every receive, the second the debugged target.
    const size_t piece = 1 + data[0] % 64 * 37;
    const uint16_t target = data[1] % 4;
    const std::string_view sent(reinterpret_cast<const char*>(data) + 2, size - 2);

    CommandLineBuffer buffer;
    std::string received;
    size_t at = 0;
    for (;;) {
        while (auto line = buffer.TakeLine()) {
            if (line->empty() || line->back() != '\n' || line->find('\n') != line->size() - 1) __builtin_trap();
            if (line->size() + 1 > CommandLineBuffer::kCapacity) __builtin_trap();
            CheckStop(*line, target);
            received += *line;
        }
        if (buffer.Space() == 0 || at == sent.size()) break;  // the server drops such a debugger
        const size_t n = std::min({piece, buffer.Space(), sent.size() - at});
        std::memcpy(buffer.Tail(), sent.data() + at, n);
        buffer.Commit(n);
        at += n;
    }
    // The lines are what was sent, in order, and nothing is left that holds a line end.
    if (sent.substr(0, received.size()) != received || buffer.Held() + received.size() != at) __builtin_trap();

    // The settings: an address and a peer list, split at the first line feed.
    const size_t split = sent.find('\n');
    const std::string address(sent.substr(0, split));
    const std::string peers(split == std::string_view::npos ? std::string_view() : sent.substr(split + 1));
    debugger_shared::ServerSettings settings;
    std::string error;
    if (debugger_shared::ParseServerSettings(address.c_str(), peers.c_str(), &settings, &error) == ESuccess) {
        if (!error.empty() || settings.allowedPeers.empty()) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();  // a refused setting always says why
    }
    return 0;
}
