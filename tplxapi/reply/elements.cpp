#include "tplxapi/reply/elements.h"

#include <algorithm>

#include "tplxapi/reply/response.h"

namespace {

constexpr TTamarindElement kElements[] = {
    {"acw", kTamarindAcw},
    {"asic", kTamarindAsic},
    {"autoResponse", kTamarindAutoResponse},
    {"calibrate", kTamarindCalibrate},
    {"capability", kTamarindCapability},
    {"config", kTamarindConfig},
    {"debug", kTamarindDebug},
    {"error", kTamarindError},
    {"gpio", kTamarindGpio},
    {"identify", kTamarindIdentify},
    {"line", kTamarindLine},
    {"measure", kTamarindMeasure},
    {"mem", kTamarindMem},
    {"mep", kTamarindMep},
    {"ok", kTamarindOk},
    {"packet", kTamarindPacket},
    {"power", kTamarindPower},
    {"program", kTamarindProgram},
    {"ps2", kTamarindPs2},
    {"quad", kTamarindQuad},
    {"rd", kTamarindRd},
    {"reg", kTamarindRmi},
    {"reset", kTamarindReset},
    {"rmi", kTamarindRmi},
    {"target", kTamarindTarget},
    {"trace", kTamarindTrace},
    {"tx", kTamarindTx},
    {"waitOn", kTamarindWaitOn},
    {"wr", kTamarindWr},
};

constexpr bool IsSorted() {
    for (size_t i = 1; i < std::size(kElements); ++i) {
        if (!(kElements[i - 1].name < kElements[i].name)) return false;
    }
    return true;
}
static_assert(IsSorted(), "the element table must stay sorted for the binary search");
static_assert(std::size(kElements) == 29);

}  // namespace

std::span<const TTamarindElement> TamarindElements() {
    return kElements;
}

const TTamarindElement* FindTamarindElement(std::string_view name) {
    const auto it =
        std::lower_bound(std::begin(kElements), std::end(kElements), name,
                         [](const TTamarindElement& e, std::string_view n) { return e.name < n; });
    return it != std::end(kElements) && it->name == name ? &*it : nullptr;
}
