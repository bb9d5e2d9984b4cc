// What a capture adapter sends over its port: any byte stream gives sub-packets
// that pass their check, or a status, for each adapter generation, both when
// reading images and when waiting for a command's response. The stream ends in
// a time-out, as a silent adapter does.
// Input: [generation (0-2 of the low bits), 0x04 data lost at resets, 0x08 traces
// on, 0x10 read failures escaped in the stream], [operation], the stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/tplxapi/capture/fake_port.h"
#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/protocol/q7740.h"
#include "tplxapi/capture/protocol/status.h"
#include "tplxapi/capture/protocol/version1.h"
#include "tplxapi/capture/protocol/version2.h"
#include "tplxapi/capture/usb/stream_interface.h"

namespace {

// The stream as the port hands it out. With escapes on, 0xFD and a byte is a
// failed read (0xFD 0xFD a 0xFD byte), as a port reports a lost or broken stream.
void QueueStream(FakeCapturePort& port, std::span<const uint8_t> stream, bool escapes) {
    for (size_t i = 0; i < stream.size(); ++i) {
        if (escapes && stream[i] == 0xFD && i + 1 < stream.size()) {
            ++i;
            if (stream[i] != 0xFD) {
                port.QueueFailure(1 + stream[i] % kPortReadTimeout);
                continue;
            }
        }
        port.Queue({stream[i]});
    }
}

// Every other write is followed by a reset that threw data away, when asked.
void LosesData(FakeCapturePort& port, bool losesData) {
    port.onWrite = [&port, losesData](const std::vector<uint8_t>&) {
        port.lost = losesData && port.writes.size() % 2 == 1;
    };
}

uint8_t Xor(std::span<const uint8_t> bytes) {
    uint8_t check = 0;
    for (uint8_t b : bytes) check ^= b;
    return check;
}

// Image reading: sub-packets until the stream ends.
template <typename Adapter, typename Check>
void ReadAll(Adapter& adapter, FakeCapturePort& port, Check check) {
    bool first = true;
    for (int i = 0; !port.items.empty(); ++i) {
        const int status = adapter.readSubPacket(first);
        if (status == kCaptureSuccess) check(adapter);
        if (status == kCaptureSuccess && adapter.LastStatus() != kCaptureSuccess) __builtin_trap();
        first = status != kCaptureSuccess;
        // Every call takes at least one byte or read result, or ends in the time-out.
        if (i > 100000) __builtin_trap();
    }
}

void Version1(std::span<const uint8_t> stream, uint8_t operation, bool escapes, bool losesData) {
    FakeCapturePort port;
    QueueStream(port, stream, escapes);
    LosesData(port, losesData);
    BitSerialBrindleVersion1 adapter(&port);
    adapter.SetLowRegistersWritable((operation & 0x10) != 0);
    uint16_t value = 0;
    uint32_t id = 0;
    switch (operation % 6) {
        case 0:
            ReadAll(adapter, port, [](const BitSerialBrindleVersion1& a) {
                uint8_t check = 0;
                // The words keep five bits of each byte; rebuild the pairs and check them again.
                for (size_t i = 0; i < ResponsePacketVersion1::kWords; ++i)
                    check ^= ResponsePacketVersion1::CheckContribution(
                        i, static_cast<uint8_t>(a.Packet().words[i] & 0x1F),
                        static_cast<uint8_t>(a.Packet().words[i] >> 5));
                if (check != 0) __builtin_trap();
            });
            break;
        case 1: adapter.ReadRegister(operation, &value); break;
        case 2: adapter.WriteRegister(operation, 0x1234); break;
        case 3: adapter.XorRegister(operation, 0x00F0); break;
        case 4: adapter.GetFirmwareVersion(&value); break;
        case 5: adapter.GetMoraineId(&id); break;
    }
}

template <typename Adapter, typename Packet>
void Later(std::span<const uint8_t> stream, uint8_t operation, bool escapes, bool losesData, Packet packet) {
    FakeCapturePort port;
    QueueStream(port, stream, escapes);
    LosesData(port, losesData);
    Adapter adapter(&port);
    uint16_t value = 0;
    switch (operation % 5) {
        case 0:
            ReadAll(adapter, port, [&](const Adapter& a) {
                if (Xor(packet(a)) != 0) __builtin_trap();
            });
            break;
        case 1: adapter.ReadRegister(operation, &value); break;
        case 2: adapter.WriteRegister(operation, 0x1234); break;
        case 3: adapter.XorRegister(operation, 0x00F0); break;
        case 4: adapter.GetInformation(operation % 12, &value); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // The trace lines are built but go nowhere.
        CaptureLogger().SetDebugger(false);
        return true;
    }();
    (void)quiet;
    if (size < 2) return 0;
    const uint8_t generation = (data[0] & 0x03) % 3;
    const bool losesData = (data[0] & 0x04) != 0;
    const bool escapes = (data[0] & 0x10) != 0;
    SetCaptureTraceBits((data[0] & 0x08) ? 0x3F : 0);
    const uint8_t operation = data[1];
    const std::span<const uint8_t> stream(data + 2, size - 2);
    switch (generation) {
        case 0: Version1(stream, operation, escapes, losesData); break;
        case 1:
            Later<BitSerialBrindleVersion2>(stream, operation, escapes, losesData, [](const BitSerialBrindleVersion2& a) {
                return std::span<const uint8_t>(a.Packet().bytes);
            });
            break;
        case 2:
            Later<Q7740BrindleVersion1>(stream, operation, escapes, losesData, [](const Q7740BrindleVersion1& a) {
                return std::span<const uint8_t>(a.ImagePacket().bytes);
            });
            break;
    }
    return 0;
}
