// Reply lines per second through the reply parser, beside a plain expat parse of
// the same lines (element starts counted, nothing built), and their ratio.
// Every timed parse is checked: a line that fails, or gives another reply kind
// than its own, is counted and makes the program exit with status 1.

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tplxapi/reply/parser.h"

namespace {

struct Line {
    const char* name;
    std::string text;
    uint32_t code;       // the reply kind the line gives
    size_t elements;     // element starts in the line
};

std::vector<Line> MakeLines() {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string hex, b64;
    for (int i = 0; i < 256; ++i) {
        hex += kHex[(i * 37 >> 4) & 15];
        hex += kHex[(i * 37) & 15];
    }
    for (int i = 0; i < 344; ++i) b64 += kB64[(i * 11) & 63];  // 258 bytes, as a 256-byte read comes unpadded
    b64.resize(342);
    return {
        {"rmi 256 bytes hex",
         R"(<rmi target="1"><wr count="2"/><rd data=")" + hex + R"(" status="0"/></rmi>)", kTamarindRmi, 3},
        {"rmi 256 bytes base64",
         R"(<rmi target="1"><wr count="2"/><rd b64=")" + b64 + R"(" status="0"/></rmi>)", kTamarindRmi, 3},
        {"identify",
         R"(<identify id="10" version="2.29.1234" tplx="1.15" info="Hbx bridge" boardRevision="3" serialNumber="4711"/>)",
         kTamarindIdentify, 1},
        {"attention line", R"(<line name="attn" state="low"/>)", kTamarindLine, 1},
        {"ok", R"(<ok target="1"/>)", kTamarindOk, 1},
    };
}

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

template <typename F>
double LinesPerSecond(const std::string& line, F&& parse) {
    // Grow the count until a run lasts long enough to time reliably.
    for (size_t n = 1000;; n *= 2) {
        const auto start = Clock::now();
        for (size_t i = 0; i < n; ++i) parse(line);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds >= 0.1) return static_cast<double>(n) / seconds;
    }
}

// What a careful plain expat user does too: one hash salt drawn per process,
// set after every reset (a reset parser otherwise draws its own on every line).
unsigned long ProcessSalt() {
    static const unsigned long salt = [] {
        std::random_device device;
        unsigned long value = (static_cast<unsigned long>(device()) << 32) ^ device();
        return value != 0 ? value : 1ul;
    }();
    return salt;
}

struct PlainExpat {
    XML_Parser parser = XML_ParserCreateNS(nullptr, '\x01');
    size_t elements = 0;
    ~PlainExpat() { XML_ParserFree(parser); }
    static void XMLCALL Start(void* data, const XML_Char*, const XML_Char**) {
        ++static_cast<PlainExpat*>(data)->elements;
    }
    // true when the line parsed and held the expected number of element starts.
    bool Parse(const std::string& line, size_t expected) {
        elements = 0;
        XML_ParserReset(parser, nullptr);
        XML_SetHashSalt(parser, ProcessSalt());
        XML_SetUserData(parser, this);
        XML_SetStartElementHandler(parser, Start);
        return XML_Parse(parser, line.data(), static_cast<int>(line.size()), XML_TRUE) == XML_STATUS_OK &&
               elements == expected;
    }
};

// One line through the library as a user takes it: parsed, the reply taken and
// checked to be the line's own kind.
bool ParseWithLibrary(CTamarindParser& parser, const Line& line) {
    if (!parser.Parse(line.text.c_str())) return false;
    const std::unique_ptr<MResponseTamarind> reply = parser.DetachResponse();
    return reply && reply->GetCode() == line.code && reply->GetErrorCode() == 0;
}

}  // namespace

int main() {
    CTamarindParser parser;
    if (!parser.Initialize()) {
        std::fprintf(stderr, "%s\n", parser.GetLastError().c_str());
        return 1;
    }
    PlainExpat expat;
    std::printf("%-22s %16s %16s %8s\n", "line", "parser lines/s", "expat lines/s", "ratio");
    double sumOurs = 0, sumExpat = 0;
    size_t failures = 0;
    const auto lines = MakeLines();
    for (const Line& line : lines) {
        if (!ParseWithLibrary(parser, line) || !expat.Parse(line.text, line.elements)) {
            std::fprintf(stderr, "%s does not parse as expected: %s\n", line.name, parser.GetLastError().c_str());
            return 1;
        }
        // Alternate the two and keep each one's best round, so that load from other
        // processes during one round does not decide the ratio.
        double ours = 0, plain = 0;
        for (int round = 0; round < kRounds; ++round) {
            ours = std::max(ours, LinesPerSecond(line.text, [&](const std::string&) {
                failures += ParseWithLibrary(parser, line) ? 0 : 1;
            }));
            plain = std::max(plain, LinesPerSecond(line.text, [&](const std::string& l) {
                failures += expat.Parse(l, line.elements) ? 0 : 1;
            }));
        }
        // Time per line of the mix: the harmonic view of the rates.
        sumOurs += 1.0 / ours;
        sumExpat += 1.0 / plain;
        std::printf("%-22s %16.0f %16.0f %8.2f\n", line.name, ours, plain, ours / plain);
    }
    const double mixOurs = lines.size() / sumOurs, mixExpat = lines.size() / sumExpat;
    std::printf("%-22s %16.0f %16.0f %8.2f\n", "mix (one of each)", mixOurs, mixExpat, mixOurs / mixExpat);
    if (failures != 0) {
        std::fprintf(stderr, "%zu timed parses failed or gave another reply kind\n", failures);
        return 1;
    }
    return 0;
}
