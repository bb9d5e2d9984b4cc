#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "tplx/tplx_error.h"
#include "tplx/tplx_rmi_transaction.h"

class CAPI;
class MResponseTamarind;

// ITplxRmiTransaction is public: clients of the library call it too.

// Transaction flags.
inline constexpr uint32_t kRmiFlagBusAddress16 = 0x1;  // bus address with four hex digits
inline constexpr uint32_t kRmiFlagAddress8 = 0x2;      // 8-bit register addresses
inline constexpr uint32_t kRmiFlagData8 = 0x4;         // 8-bit data units (else 16-bit words)
inline constexpr uint32_t kRmiFlagSixtyRegisterBug = 0x20000000;
inline constexpr uint32_t kRmiFlagNoAddress = 0x40000000;  // no register address is written
inline constexpr uint32_t kRmiFlagBusAddressStep = 0x80000000;

// Owns a transaction through its interface face, remembering how to delete the
// concrete object (the interface has no virtual destructor).
struct RmiTransactionDeleter {
    void (*destroy)(ITplxRmiTransaction*) = nullptr;
    void operator()(ITplxRmiTransaction* transaction) const {
        if (transaction && destroy) destroy(transaction);
    }
};
using RmiTransactionPtr = std::unique_ptr<ITplxRmiTransaction, RmiTransactionDeleter>;

// Takes ownership of a concrete transaction (none stays none).
template <class T>
RmiTransactionPtr OwnRmiTransaction(T* transaction) {
    return RmiTransactionPtr(
        transaction, RmiTransactionDeleter{[](ITplxRmiTransaction* face) { delete static_cast<T*>(face); }});
}

// A new T owned through its interface face; none when memory runs out.
template <class T, class... Args>
RmiTransactionPtr NewRmiTransaction(Args&&... args) {
    return OwnRmiTransaction<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

// The transaction for RMI over I2C, SPI, PS/2 and native RMI: one command line
// "target=N rmi" with one parameter group per step, answered by one rmi element
// with one nested wr or rd element per step.
class CTplxRmiTransaction : public ITplxRmiTransaction {
  public:
    static constexpr uint32_t kInitialCapacity = 1280;
    static constexpr uint32_t kGrowth = 500;
    // Counts above this many units are refused: they cannot be a register
    // transfer and their byte count would not fit the line's decimal field.
    static constexpr uint32_t kMaxUnits = 0xFFFF;

    explicit CTplxRmiTransaction(CAPI* engine);
    CTplxRmiTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint32_t timeoutMs);
    CTplxRmiTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint16_t busAddress,
                        uint16_t registerAddress, uint32_t timeoutMs);
    virtual ~CTplxRmiTransaction();
    CTplxRmiTransaction(const CTplxRmiTransaction&) = delete;
    CTplxRmiTransaction& operator=(const CTplxRmiTransaction&) = delete;

    EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                 uint32_t timeoutMs) override;
    EError Begin() override;
    EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) override;
    EError Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    EError Execute() override;
    uint32_t GetBytesRead(uint32_t step) override;
    uint8_t* GetData(uint32_t step) override;
    uint32_t GetStatusCode() override;
    EError WaitOn(bool high) override;
    EError SetWaitOnTimeout(uint32_t milliseconds) override;
    EError SetDelay(uint32_t delay) override;

    // The command line built so far (without terminator).
    const char* CommandText() const { return text_ ? text_.get() : ""; }
    uint32_t CommandLength() const { return used_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Flags() const { return flags_; }
    size_t StepCount() const { return steps_.size(); }

  private:
    struct Step {
        uint8_t* data;
        uint32_t requestedBytes;
        uint32_t unitsDone;
        bool isRead;
        bool data8;            // the unit size when the step was queued
        uint8_t addressBytes;  // register address bytes the bridge counts in a wr
    };

    // Makes room for that many more characters (growing by kGrowth); 2 when
    // memory runs out.
    EError Reserve(uint32_t room);
    // Appends text of known length after reserving max(room, length).
    EError AppendText(const char* text, uint32_t length, uint32_t room);
    // Appends formatted text (small fields only), reserving max(room, length).
    EError AppendFormat(uint32_t room, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The register address to write for a step: the default for 0xFFFF, and
    // 0xFFFF when no address is written at all.
    uint16_t EffectiveAddress(uint16_t registerAddress) const;
    void AppendAddressDigits(uint16_t address);
    uint8_t AddressBytes() const;
    bool Data8() const { return (flags_ & kRmiFlagData8) != 0; }
    void Fail(uint32_t code, const char* text);
    // Takes the reply apart into the steps; 0 or the first failure.
    EError DistributeReply(const MResponseTamarind& reply);
    // False when the bridge sent fewer bytes than the step asked for.
    bool CopyRead(const MResponseTamarind& element, Step& step);

    CAPI* engine_;
    std::vector<Step> steps_;
    std::unique_ptr<char[]> text_;
    uint32_t used_ = 0;
    uint32_t capacity_ = 0;
    uint32_t timeoutMs_ = 0xFFFFFFFF;
    uint32_t flags_ = 0;
    uint16_t target_ = 0;
    uint16_t defaultBusAddress_ = eDefaultAddress;
    uint16_t defaultRegister_ = eDefaultAddress;
    uint32_t lastStatus_ = 0;
};

// Makes the bridge use a new bus address on a target: one line that sets the
// address and reads one byte of register 0xFD through it (the byte is dropped).
EError ProbeBusAddress(CAPI* engine, uint16_t target, uint16_t busAddress, uint32_t timeoutMs);
