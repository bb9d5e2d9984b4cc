// Any reply line, whatever it holds, must parse or fail cleanly within bounded memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tplxapi/reply/decoders.h"
#include "tplxapi/reply/parser.h"

namespace {

// Reads every field, so a reply with a broken invariant shows under the sanitizers.
size_t Walk(const MResponseTamarind& reply, int depth) {
    size_t sum = reply.GetMessage().size() + reply.GetErrorText().size() + reply.GetCode() +
                 reply.GetTarget() + reply.GetErrorCode();
    if (const auto* read = dynamic_cast<const CRespRead*>(&reply)) {
        for (uint8_t b : read->GetData()) sum += b;
    }
    if (const auto* identify = dynamic_cast<const CRespIdentify*>(&reply)) {
        sum += std::string_view(identify->GetIdentify().info,
                                strnlen(identify->GetIdentify().info, sizeof(identify->GetIdentify().info)))
                   .size();
    }
    if (const auto* capability = dynamic_cast<const CRespCapability*>(&reply)) {
        for (const auto& target : capability->GetTargets()) sum += target.dl.size() + target.pl.size();
    }
    if (const auto* container = dynamic_cast<const CResponseContainerElement*>(&reply)) {
        for (uint32_t i = 0; i <= container->GetChildCount(); ++i) {
            const MResponseTamarind* child = container->GetChild(i);
            if (child != nullptr && depth < 8) sum += Walk(*child, depth + 1);
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One parser for all inputs, as the engine keeps one for all lines.
    static CTamarindParser parser;
    static const bool ready = parser.Initialize();
    if (!ready) return 0;

    const char* line = reinterpret_cast<const char*>(data);
    volatile size_t sink = 0;
    if (parser.Parse(line, size)) {
        if (auto reply = parser.DetachResponse()) sink = sink + Walk(*reply, 0);
    } else {
        sink = sink + parser.GetLastError().size();
    }
    const std::string_view text(line, size);
    sink = sink + DecodeHexData(text).size() + DecodeBase64Data(text).size() + DecodeAsicData(text).size() +
           DecodePrintfData(text).size();
    return 0;
}
