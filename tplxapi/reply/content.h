#pragma once

// Builds one reply from the element starts of one reply line. The dialect
// carries everything in attributes; nesting is known only from the order of
// element starts, so element ends and text are not needed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "tplxapi/reply/response.h"

// The attributes of one element: name/value pairs in a null-terminated array
// (as the XML reader hands them over). A name in a namespace never matches.
class TamarindAttributes {
  public:
    explicit TamarindAttributes(const char* const* pairs) : pairs_(pairs) {}
    // The value, or nullptr when the element has no such attribute.
    const char* Get(std::string_view name) const;
    // The values of `count` names in one pass (values[i] for names[i], nullptr
    // when absent): for an element read whole.
    void GetAll(const char* const* names, const char** values, size_t count) const;
    // The name/value pairs (nullptr-terminated), or nullptr.
    const char* const* Pairs() const { return pairs_; }

  private:
    const char* const* pairs_;
};

// The attributes any element may carry, read in one pass over the element's
// attributes: "target", "err_msg" (else "msg") and "err".
struct TTamarindCommonAttributes {
    bool hasTarget = false;
    uint32_t target = 0;      // 0 unless "target" holds a number
    const char* message = nullptr;
    const char* err = nullptr;
};

TTamarindCommonAttributes ReadTamarindCommonAttributes(const TamarindAttributes& attributes);

class TamarindContentHandler {
  public:
    // Drops a reply still held.
    void StartDocument();
    void StartElement(std::string_view localName, const TamarindAttributes& attributes);
    std::unique_ptr<MResponseTamarind> Detach();
    const MResponseTamarind* Reply() const { return reply_.get(); }

  private:
    void Replace(std::unique_ptr<MResponseTamarind> reply);
    void StartKnownElement(uint32_t code, std::string_view name, const TamarindAttributes& attributes,
                           const TTamarindCommonAttributes& common);

    std::unique_ptr<MResponseTamarind> reply_;
    // The container that takes rd and wr children: the root or a register
    // container inside an auto response. Points into reply_.
    CResponseContainerElement* open_ = nullptr;
};
