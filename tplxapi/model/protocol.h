#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tplx/tplx_object_model.h"

class CAPI;

// The setters of the named configuration pairs, in their slot order. Each sets
// one pair; a value out of range changes nothing.
class StreamBasedProtocolSetters {
  public:
    virtual EError SetMode(uint32_t value) = 0;       // "mode": master, slave; else 24
    virtual EError SetKeyName(uint32_t value) = 0;    // "keyName": a1, cob, spa1, fpga; else 24
    virtual EError SetSsActive(uint32_t value) = 0;   // "ssActive": high, low; else 24
    virtual EError SetAttention(uint32_t value) = 0;  // "attn": none, low, high, high,low; else 46
    virtual EError SetPullups(uint32_t value) = 0;    // "pull-ups": yes, no; else 23

  protected:
    ~StreamBasedProtocolSetters() = default;
};

// What every protocol keeps: its type, target and time-out.
class CTplxProtocolBase : public virtual ITplxProtocol {
  public:
    void Destroy() override;
    uint32_t GetType() override;
    ITplxTarget* GetTarget() override;
    uint16_t GetTargetIndex() override;

    uint32_t TimeoutMs() const { return timeoutMs_; }

  protected:
    CTplxProtocolBase(uint32_t type, ITplxTarget* target, uint32_t timeoutMs);

    uint32_t type_;
    ITplxTarget* target_;
    uint16_t targetIndex_;
    uint32_t timeoutMs_;
};

// A protocol that collects name=value pairs and sends them as one "config" line
// through the engine. Not guarded: one thread configures a protocol at a time.
class CTplxStreamBasedProtocol : public StreamBasedProtocolSetters, public CTplxProtocolBase {
  public:
    using Pair = std::pair<std::string, std::string>;

    EError ClearConfiguration() override;
    EError Configure() override;
    EError Deconfigure() override;
    EError SetConfigurationParameter(uint32_t id, bool value) override;
    EError SetConfigurationParameter(uint32_t id, uint32_t value) override;
    EError SetOption(uint32_t id, uint32_t value, uint32_t timeoutMs) override;
    EError SetOption(uint32_t id, const char* value, uint32_t timeoutMs) override;
    EError GetOption(uint32_t id, uint32_t& value, uint32_t timeoutMs) override;
    EError GetOption(uint32_t id, const char*& value, uint32_t timeoutMs) override;

    EError SetMode(uint32_t value) override;
    EError SetKeyName(uint32_t value) override;
    EError SetSsActive(uint32_t value) override;
    EError SetAttention(uint32_t value) override;
    EError SetPullups(uint32_t value) override;

    // Replaces the values of the pairs with this name, or appends one. A name or
    // value that could end its field or the line (a blank, '=', CR, LF or NUL;
    // an empty name) is refused with 46.
    EError SetConfigurationValue(const std::string& name, const std::string& value);
    bool FindConfigurationValue(const std::string& name, std::string* value) const;

    // "target=N config <keyword> pl=<bus>" and the pairs, with its line feed.
    std::string ConfigurationLine() const;
    const std::vector<Pair>& Configuration() const { return configuration_; }
    uint32_t AttentionMode() const { return attentionMode_; }
    CAPI* Engine() const { return engine_; }

  protected:
    CTplxStreamBasedProtocol(CAPI* engine, ITplxTarget* target, uint32_t type, const char* keyword,
                             const char* busName, uint32_t timeoutMs);

    // Pairs a protocol adds just before its configuration line is built.
    virtual EError BeforeConfigure() { return ESuccess; }
    // Sends a built line; one longer than the bridge's line buffer is refused
    // with 28 before anything is sent.
    EError SendConfigLine(const std::string& line);

    CAPI* engine_;
    std::vector<Pair> configuration_;
    std::string speedWord_ = "speed";
    std::string keyword_;
    std::string busName_;
    uint32_t attentionMode_ = 0;

  private:
    EError SetNumber(const char* name, uint32_t value);
    EError SetWord(const char* name, const char* const* words, uint32_t count, uint32_t value,
                   EError refusal);
};
