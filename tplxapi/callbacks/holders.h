#pragma once

// The holders of the callbacks a caller registers with the engine. Each keeps
// the caller's function and context and turns the dispatcher's operations into
// calls of that function. They are changed only while no delivery runs (the
// engine's dispatch lock), so they need no locking of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tplxapi/callbacks/dispatcher.h"
#include "tplxapi/callbacks/types.h"

class MResponseTamarind;

// The caller's function and context.
template <class Fn, class Base = CTplxCallbackDispatcher>
class CallbackHolder : public Base {
  public:
    using Function = Fn;
    void Set(Fn fn, void* context) {
        fn_ = fn;
        context_ = context;
    }
    void Clear() { Set(nullptr, nullptr); }
    bool IsSet() const { return fn_ != nullptr; }
    Fn GetFunction() const { return fn_; }
    void* GetContext() const { return context_; }

  protected:
    Fn fn_ = nullptr;
    void* context_ = nullptr;
};

// Cuts quad bytes into consecutive frames of at most 64 bytes (the rest of a
// frame zero) and hands each to deliver, in order.
template <class Deliver>
void ForEachQuadFrame(const uint8_t* data, size_t count, Deliver&& deliver) {
    for (size_t offset = 0; offset < count; offset += kQuadFrameBytes) {
        TQuadData frame{};
        size_t chunk = count - offset < kQuadFrameBytes ? count - offset : kQuadFrameBytes;
        frame.count = static_cast<uint16_t>(chunk);
        for (size_t i = 0; i < chunk; ++i) frame.data[i] = data[offset + i];
        deliver(frame);
    }
}

// Copies at most 8 bytes into a zeroed MEP packet; true when all of them fit.
bool CopyMepPacket(const uint8_t* data, size_t count, TMepPacket& packet);

// ---- fresh data ------------------------------------------------------------------

class I2CReg_RegisterSt : public CallbackHolder<TplxFreshDataCallback> {
  public:
    void OnInterrupt() override;
};

// The cdecl form also takes packet data as a fresh-data signal.
class CDeclI2CReg_RegisterSt final : public I2CReg_RegisterSt {
  public:
    void OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) override;
};

class StdI2CReg_RegisterSt final : public I2CReg_RegisterSt {};

// ---- MEP ---------------------------------------------------------------------------

// The legacy form: packets to one function, errors to another.
class LagacyMepRx_RegisterSt final : public CallbackHolder<TplxMepRxLegacyCallback> {
  public:
    void SetErrorFunction(TplxMepRxErrorCallback fn) { errorFn_ = fn; }
    void ClearAll() {
        Clear();
        errorFn_ = nullptr;
    }
    bool HasErrorFunction() const { return errorFn_ != nullptr; }

    void OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) override;
    void OnData(EError code, const std::string& text, const std::vector<uint8_t>& data) override;
    void OnError(EError code, const std::string& text) override;

  private:
    TplxMepRxErrorCallback errorFn_ = nullptr;
};

class MepRx_RegisterSt : public CallbackHolder<TplxMepRxCallback> {
  public:
    void OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) override;
    void OnData(EError code, const std::string& text, const std::vector<uint8_t>& data) override;
    virtual void OnMepPacket(TMepPacket* packet, EError code, const char* text);  // 5
};

// The cdecl form reports errors with a null packet; the standard-call form none.
class CDeclMep_RegisterSt final : public MepRx_RegisterSt {
  public:
    void OnError(EError code, const std::string& text) override;
};

class StdMep_RegisterSt final : public MepRx_RegisterSt {};

// ---- quad --------------------------------------------------------------------------

class QuadRx_RegisterSt : public CallbackHolder<TplxQuadRxCallback> {
  public:
    void OnData(EError code, const std::string& text, const std::vector<uint8_t>& data) override;
    virtual void OnQuadFrame(TQuadData* frame);  // 5
};

class CDeclQuadRx_RegisterSt final : public QuadRx_RegisterSt {};
class StdQuadRx_RegisterSt final : public QuadRx_RegisterSt {};

// ---- PS/2 and packet bus -------------------------------------------------------------

class PacketRx_RegisterSt : public CallbackHolder<TplxPacketRxCallback> {
  public:
    void OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text) override;
};

class CDeclPs2_RegisterSt final : public PacketRx_RegisterSt {};
class StdPs2_RegisterSt final : public PacketRx_RegisterSt {};
class CDeclPacketData_RegisterSt final : public PacketRx_RegisterSt {};
class StdPacketData_RegisterSt final : public PacketRx_RegisterSt {};

// ---- automatic responses ---------------------------------------------------------------

class CTplxCallbackAutoResponseDispatcher final : public CallbackHolder<TplxAutoResponseCallback> {
  public:
    // Hands the reply over; without a function it is deleted here.
    virtual void OnAutoResponse(std::unique_ptr<MResponseTamarind> reply);  // 5
};

// ---- attention line --------------------------------------------------------------------

class Line_RegisterSt : public CallbackHolder<TplxLineCallback> {
  public:
    virtual void OnLine(const char* line, bool level);  // 5
    void OnError(EError code, const std::string& text) override;
};

class CDeclLine_RegisterSt final : public Line_RegisterSt {};
class StdLine_RegisterSt final : public Line_RegisterSt {};
