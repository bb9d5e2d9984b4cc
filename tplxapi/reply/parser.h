#pragma once

// Turns one reply line of the bridge's XML dialect into one reply object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tplxapi/reply/response.h"

// Limits on one reply line. A line beyond them fails Parse with an XML parsing
// error; no line, whatever it holds, may grow memory without bound.
inline constexpr size_t kTamarindMaxLineLength = 1u << 20;  // bytes, terminator excluded
inline constexpr uint32_t kTamarindMaxDepth = 16;           // the dialect nests three deep
inline constexpr uint32_t kTamarindMaxElements = 65536;     // element starts per line
// Bytes of the line repeated after a parsing error text.
inline constexpr size_t kTamarindMaxEchoedLine = 4352;

// Texts of Parse failures.
inline constexpr const char* kTamarindNotXml = "the response is not an XML packet";
inline constexpr const char* kTamarindNoReader = "The XML reader couldn't be created";

// The parser interface. One parser is used by one thread at a time.
class MTamarindParser {
  public:
    virtual ~MTamarindParser() = default;
    virtual bool Initialize() = 0;
    virtual void Uninitialize() = 0;
    // One NUL-terminated line. false: GetLastError() says why; a reply built
    // before the failure is still held (and dropped by the next Parse).
    virtual bool Parse(const char* line) = 0;
    // The text of the last failure; "" until one happens.
    virtual const std::string& GetLastError() const = 0;
    // The reply of the last Parse, or nullptr; the caller owns it.
    virtual std::unique_ptr<MResponseTamarind> DetachResponse() = 0;
};

class TamarindContentHandler;
struct TamarindExpat;

class CTamarindParser : public MTamarindParser {
  public:
    CTamarindParser();
    ~CTamarindParser() override;
    CTamarindParser(const CTamarindParser&) = delete;
    CTamarindParser& operator=(const CTamarindParser&) = delete;

    // Creates the XML reader; false with "The XML reader couldn't be created".
    bool Initialize() override;
    void Uninitialize() override;
    bool Parse(const char* line) override;
    // The same for a line of known length (it may hold NUL bytes, which are
    // not well-formed XML).
    bool Parse(const char* line, size_t length);
    const std::string& GetLastError() const override { return lastError_; }
    std::unique_ptr<MResponseTamarind> DetachResponse() override;

  private:
    std::unique_ptr<TamarindExpat> reader_;
    std::unique_ptr<TamarindContentHandler> content_;
    std::string lastError_;
};
