#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tplxapi/capture/protocol/command_packet.h"
#include "tplxapi/capture/usb/stream_interface.h"

// What every capture adapter generation shares: the packet indicator search, the
// sub-packet retry logic, and the 6-byte command packet of the later generations.
class BitSerialBrindle {
  public:
    static constexpr int kIndicatorSearchReads = 61;
    static constexpr int kSubPacketAttempts = 5;
    // Bytes one sub-packet read may skip moving to later indicators.
    static constexpr int kMaxResyncBytes = 60;
    static constexpr size_t kErrorTextSize = 2048;
    // How often a command is sent again after an adapter overflow or a reset that
    // threw data away, before the command gives up.
    static constexpr int kMaxResends = 3;

    explicit BitSerialBrindle(CBrindleStreamInterface* port = nullptr) : port_(port) {}
    virtual ~BitSerialBrindle() = default;

    void SetPort(CBrindleStreamInterface* port) { port_ = port; }
    CBrindleStreamInterface* Port() const { return port_; }

    int findPacketIndicator(bool first);
    int readSubPacket(bool first);
    virtual int readSubPacketOnce() = 0;

    int LastStatus() const { return status_; }
    const std::string& ErrorText() const { return errorText_; }
    // Sets the error text (cut to its 2048-byte buffer); returns false.
    bool SetErrorText(const char* format, ...) __attribute__((format(printf, 2, 3)));

  protected:
    virtual bool IsIndicator(uint8_t byte) const = 0;
    virtual bool IsFillByte(uint8_t) const { return false; }
    virtual int FeedFillDetector(uint8_t) { return 0; }
    // A sub-packet read moves to a later indicator, skipping `bytes` more: false
    // (error text set) once it has skipped more than kMaxResyncBytes.
    bool SkipToLaterIndicator(int& skipped, size_t bytes);

    // The later generations' command path: one packet, its response among the
    // sub-packets, sent again while the port lost data or the adapter overflowed.
    // `mayRepeat` false (an XOR): where the packet would be sent again, the status is
    // 5 instead, as a second XOR would undo the first.
    int sendCommand(CommandPacket& packet, const char* name, bool mayRepeat = true);
    // Sends at most twice while the response is missing. `response` gets the value
    // of an information request or a register read.
    int RunCommand(int command, int infoId, uint16_t address, uint16_t data, uint16_t* response);
    virtual bool PacketIsResponse() const { return false; }
    virtual uint8_t PacketStatusCode() const { return 0; }
    virtual uint16_t PacketValue() const { return 0; }
    virtual int MaxResponseSubPackets() const { return 5000; }
    virtual bool HasFrameBlocks() const { return false; }

    int Finish(int status) {
        status_ = status;
        return status;
    }

    CBrindleStreamInterface* port_;
    int status_ = 0;
    std::string errorText_;
};
