/*
 * Plays the device side for the RMI4 tests without any hardware. A test lays out registers and PDT
 * entries with Put and Entry, runs a scan or a bootloader routine against ImageDevice, and then
 * compares its logs with what it expects. Transfers copy between the request's buffer and the
 * image, and are logged before a chosen failure is applied, so failed ones show up as well. A hook
 * on writes can change registers before the next read. AddFunction fills a function map directly,
 * for tests that need no scan.
 */
#pragma once

// A controller over a plain 64 KiB register image for the RMI4 tests: it logs
// every transfer, fails the reads of chosen pages or addresses and lets a test
// react to writes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/protocol.h"
#include "quorin/rmi4/function_map.h"

namespace rmi4_image_device {

// Tests set the public members directly. Nothing clears the logs between calls, so they add up
// over the object's life.
class ImageDevice final : public commonlib::Device {
  public:
    Result open() override { return commonlib::results::kSuccess; }
    Result close() override { return commonlib::results::kSuccess; }
    Result read(commonlib::RegisterRequest* request, uint32_t) override {
        const Result checked = commonlib::checkRequest(request);
        if (!checked.ok()) return checked;
        reads.push_back(request->address);
        // Only the start address is compared: a longer transfer that merely runs across a failing
        // address still succeeds.
        if (failingPages.count(request->address >> 8) || failingReads.count(request->address))
            return commonlib::results::kTplxError;
        // The cast wraps 0xFFFF + 1 to 0, which keeps the index inside the 0x10000 bytes of the
        // image.
        for (uint16_t i = 0; i < request->length; ++i) request->buffer[i] = image[static_cast<uint16_t>(request->address + i)];
        return commonlib::results::kSuccess;
    }
    Result write(commonlib::RegisterRequest* request, uint32_t) override {
        const Result checked = commonlib::checkRequest(request);
        if (!checked.ok()) return checked;
        writes.emplace_back(request->address, std::vector<uint8_t>(request->buffer, request->buffer + request->length));
        // The attempt is logged, but the image keeps its old bytes and the hook is not called.
        if (failingWrites.count(request->address)) return commonlib::results::kTplxError;
        for (uint16_t i = 0; i < request->length; ++i) image[static_cast<uint16_t>(request->address + i)] = request->buffer[i];
        // The hook gets a reference into the log, so it must change the image directly; calling
        // write() from it could move the log's entries under that reference.
        if (onWrite) onWrite(request->address, writes.back().second);
        return commonlib::results::kSuccess;
    }
    // No waiting: the image answers at once, so the tests need no real delays.
    uint32_t bootloaderEntryDelay() const override { return 0; }
    uint32_t resetDelay() const override { return 0; }
    bool isHid() const override { return hid; }
    bool isRmiModeOn() const override { return true; }
    Result reopen() override {
        events.push_back("reopen");
        ++reopens;
        return reopenResult;
    }
    Result setRmiMode(bool) override { return commonlib::results::kSuccess; }
    Result getHidAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override {
        if (!hidAttributes) return commonlib::results::kTplxError;
        vendorId = 0x1234;
        productId = 0x5678;
        version = 0x9ABC;
        return commonlib::results::kSuccess;
    }
    commonlib::Protocol& getProtocol() override { return protocol_; }

    // Writes one PDT entry.
    void Entry(uint8_t page, uint8_t offset, std::vector<uint8_t> bytes) { Put(static_cast<uint16_t>(page << 8 | offset), bytes); }
    // Goes straight to the image, past the log, the failing sets and the hook, so setting up
    // leaves no trace in what a test counts.
    void Put(uint16_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) image[static_cast<uint16_t>(address + i)] = bytes[i];
    }
    size_t ReadsOn(uint8_t page) const {
        return static_cast<size_t>(std::count_if(reads.begin(), reads.end(), [page](uint16_t a) { return (a >> 8) == page; }));
    }
    std::vector<uint8_t> WrittenAt(uint16_t address) const {
        // Searches from the end, so the latest write wins. It must start at exactly this address;
        // an empty result means there was none.
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->first == address) return it->second;
        return {};
    }

    std::vector<uint8_t> image = std::vector<uint8_t>(0x10000, 0);
    // failingPages holds page numbers, the high byte of an address; the other two hold whole
    // register addresses.
    std::set<uint16_t> failingPages, failingReads, failingWrites;
    std::vector<uint16_t> reads;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> writes;
    std::vector<std::string> events;
    std::function<void(uint16_t, const std::vector<uint8_t>&)> onWrite;
    bool hid = false;
    bool hidAttributes = true;
    int reopens = 0;
    Result reopenResult = commonlib::results::kSuccess;

  private:
    commonlib::MemoryProtocol protocol_{false, false};
};

// A map holding the given descriptors, as a scan would leave it.
inline void AddFunction(RmiFunctionMap& map, uint8_t number, uint16_t query, uint16_t command, uint16_t control,
                        uint16_t data, uint8_t version, uint8_t interrupts = 1) {
    auto descriptor = std::make_unique<FunctionDescriptor>();
    descriptor->queryBase = query;
    descriptor->commandBase = command;
    descriptor->controlBase = control;
    descriptor->dataBase = data;
    descriptor->version = version;
    descriptor->interruptSourceCount = interrupts;
    descriptor->functionNumber = number;
    // The map takes ownership. Add a number once only: a second call would replace the descriptor
    // but list the number twice in the order.
    map.functions[number] = std::move(descriptor);
    map.order.push_back(number);
}

}  // namespace rmi4_image_device
