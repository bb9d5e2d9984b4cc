/*
 * Stands in for a USB port so that adapter code can be tested without hardware. A test fills the
 * queue of items, or sets onWrite to fill it when a command arrives, and the code under test then
 * drains it through read or looks ahead with peekAt. The public fields serve as switches for
 * failures and as records of what was called.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tplxapi/capture/usb/stream_interface.h"

// An in-memory capture port: `read` hands out queued bytes (a queued result code
// fails that read; an empty queue times out), writes are recorded and may queue the
// adapter's answer.
class FakeCapturePort : public CBrindleStreamInterface {
  public:
    // One read's outcome. A failure is an entry of its own, so it strikes at an exact place
    // between bytes.
    struct Item {
        int result;
        uint8_t byte;
    };

    void Queue(std::initializer_list<uint8_t> bytes) { Queue(std::vector<uint8_t>(bytes)); }
    void Queue(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) items.push_back({kPortSuccess, b});
    }
    void QueueFailure(int result) { items.push_back({result, 0}); }

    bool clear() override {
        ++clears;
        return clearWorks;
    }
    // The bytes are recorded and the lost flag is cleared even when writeWorks is false, so a test
    // can still see what a failed write tried to send. onWrite runs only for a write that
    // succeeds, after the recording.
    int writeBytes(const uint8_t* bytes, size_t length) override {
        writes.emplace_back(bytes, bytes + length);
        lost = false;
        if (!writeWorks) return kPortWriteFailed;
        if (onWrite) onWrite(writes.back());
        return kPortSuccess;
    }
    void close() override {}
    bool isOpen() const override { return true; }
    bool setBufferSize(size_t) override { return true; }
    void releaseDriver() override {}
    bool openByIndex(int) override { return true; }
    bool openByDescription(const char*) override { return true; }
    int readCleared(uint32_t* out) override {
        uint8_t b = 0;
        *out = 0;
        const int r = read(&b);
        *out = b;
        return r;
    }
    // A queued failure is used up like a byte, so the next read goes on with the item behind it.
    int read(uint8_t* out) override {
        ++reads;
        if (items.empty()) return kPortReadTimeout;
        const Item item = items.front();
        items.pop_front();
        *out = item.byte;
        return item.result;
    }
    // Nothing is removed. An offset past the look-ahead limit is refused even when that many items
    // are queued; one within the limit but past the queue's end is a timeout.
    int peekAt(size_t offset, uint8_t* out) override {
        if (offset >= kPortLookAheadBytes) return kPortNoDataRead;
        if (offset >= items.size()) return kPortReadTimeout;
        *out = items[offset].byte;
        return items[offset].result;
    }
    const char* getErrorText() const override { return error.c_str(); }
    bool setErrorText(const char* format, ...) override {
        // Text longer than 511 characters is cut, as vsnprintf keeps one place for the terminator.
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        error = buffer;
        return false;
    }
    void ReceiveReadThreadRun() override {}
    bool start() override { return true; }
    uint32_t getRxQueue() override { return 0; }
    uint32_t getResetCount() const override { return 0; }
    bool dataLost() const override { return lost; }

    std::deque<Item> items;
    std::vector<std::vector<uint8_t>> writes;
    std::function<void(const std::vector<uint8_t>&)> onWrite;
    std::string error = "port text";
    int clears = 0;
    int reads = 0;
    bool clearWorks = true;
    bool writeWorks = true;
    bool lost = false;
};
