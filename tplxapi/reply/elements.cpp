#include "tplxapi/reply/elements.h"

#include <array>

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
static_assert(IsSorted(), "the element table must stay sorted: rows sharing a first byte are adjacent");
static_assert(std::size(kElements) == 29);

}  // namespace

std::span<const TTamarindElement> TamarindElements() {
    return kElements;
}

namespace {

// The rows of each first byte: [first, first + count). The table is sorted,
// so rows sharing a first byte are adjacent.
struct TFirstByteRows {
    uint8_t first = 0;
    uint8_t count = 0;
};

constexpr std::array<TFirstByteRows, 128> MakeFirstByteRows() {
    std::array<TFirstByteRows, 128> rows{};
    for (size_t i = std::size(kElements); i-- > 0;) {
        TFirstByteRows& entry = rows[static_cast<uint8_t>(kElements[i].name[0])];
        entry.first = static_cast<uint8_t>(i);
        ++entry.count;
    }
    return rows;
}

constexpr std::array<TFirstByteRows, 128> kFirstByteRows = MakeFirstByteRows();

}  // namespace

const TTamarindElement* FindTamarindElement(std::string_view name) {
    // Every name is looked up once per element start: pick the few rows with
    // the same first byte and compare those, without a search through them all.
    if (name.empty() || static_cast<uint8_t>(name[0]) >= kFirstByteRows.size()) return nullptr;
    const TFirstByteRows rows = kFirstByteRows[static_cast<uint8_t>(name[0])];
    for (size_t i = rows.first; i < size_t{rows.first} + rows.count; ++i) {
        const std::string_view row = kElements[i].name;
        if (row.size() != name.size()) continue;
        // The names are short: compared in place rather than through a library call.
        size_t at = 1;
        while (at < row.size() && row[at] == name[at]) ++at;
        if (at >= row.size()) return &kElements[i];
    }
    return nullptr;
}
