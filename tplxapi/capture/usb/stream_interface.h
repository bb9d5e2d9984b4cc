#pragma once

#include <cstddef>
#include <cstdint>

// Results of the capture port's byte operations (the adapters map them to their
// own statuses).
enum PortResult : int {
    kPortSuccess = 0,
    kPortReadStreamDisrupted = 1,
    kPortReadStreamMissing = 2,
    kPortReadError = 3,
    kPortBufferFull = 4,
    kPortNoDataRead = 5,
    kPortReadTimeout = 6,
    kPortWriteFailed = 7,  // writeBytes only
};

// How far a port looks ahead of the reader (peekAt's offsets below it), whatever
// its receive buffer holds.
constexpr size_t kPortLookAheadBytes = 64;

// "Success", "ReadStreamDisrupted", ..., "Unknown error" for other codes.
const char* PortResultName(int result);

// The byte port under a capture adapter, in its slot order.
class CBrindleStreamInterface {
  public:
    // Asks the receive thread for a reset and waits (bounded) until it is done;
    // false when the receive thread is not running or did not answer in time.
    virtual bool clear() = 0;
    virtual int writeBytes(const uint8_t* bytes, size_t length) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool setBufferSize(size_t size) = 0;
    virtual void releaseDriver() = 0;
    virtual bool openByIndex(int index) = 0;
    virtual bool openByDescription(const char* description) = 0;
    virtual int readCleared(uint32_t* out) = 0;
    virtual int read(uint8_t* out) = 0;
    virtual const char* getErrorText() const = 0;
    virtual bool setErrorText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void ReceiveReadThreadRun() = 0;
    virtual bool start() = 0;
    virtual uint32_t getRxQueue() = 0;
    virtual uint32_t getResetCount() const = 0;

    // Not a slot of the interface: whether a reset threw received data away since
    // the last write (the adapters resend a command then).
    virtual bool dataLost() const = 0;
    // Nor this: the bytes received and not read yet.
    virtual size_t available() const { return 0; }
    // Nor this: the byte `offset` places after the next one (0: the next one), waited
    // for as `read` does, left for the reads to come. An offset of
    // kPortLookAheadBytes or more, or a port that cannot look ahead, answers
    // kPortNoDataRead at once.
    virtual int peekAt(size_t /*offset*/, uint8_t*) { return kPortNoDataRead; }

    virtual ~CBrindleStreamInterface() = default;
};
