// Register reads through the flat functions of the shipped library while the
// bench's link misbehaves at random, with a fixed seed: stray lines of every
// kind in writes of their own (register replies of another length, or of the
// read's length in another shape, among them), noise lines, late, split,
// duplicated, held and dropped replies, corrupt replies, register reads
// answered one byte short or long, and dropped connections. No read may return
// another register's bytes with success, and no read may end later than its
// time-out plus the slack of a loaded machine. One thread, and four threads
// sharing the handle; over TCP and over USB (where a dropped connection is the
// bridge leaving the bus, and coming back); register reads over I2C and over
// SMBus (whose reads go in chunks with command codes); and a slow bridge, whose
// replies all come late, in order, none lost, for stretches of reads. Pin reads
// of a target whose pins differ from the other targets' come among the register
// reads (most often with a slow bridge), lines nobody asked for come while a
// reply is late, and for stretches a stray line comes before every reply.
//
// A line that fits a waiting read exactly and arrives on its own cannot be told
// from the reply by any client: the faults make such lines (the bench's, of the
// read's own shape, just before its reply, which may come after the read gave
// up; and lines of the shape of two read lengths the test sends while a reply
// is late), and a read that returns one's bytes is counted as that stated
// limit, not as wrong. So is the next read of the same length returning the
// reply of the read that took such a line when that reply came at the link's
// pace (within 3 ms of the fitting line), or when the bridge held the next
// read's own reply back (late, replaced, lost, held, slow, or more than 20 ms
// after a stray): nothing came after the first that it could have taken. After
// a read that took such a line the thread waits until the bench has sent every
// reply (its reply among them; other threads' replies may keep the bench busy
// a while), so that reply never comes after the next read's line, where
// nothing could tell it from that read's own. Any other success with bytes not
// the read's own is wrong: no other read may take a line because of one.
//
// ORVANE_RANDOM_FAULT_SEEDS (default 1) runs that many seeds from
// ORVANE_RANDOM_FAULT_FIRST_SEED (default 1) and prints the figures; a campaign
// over many seeds sets it, and may raise the share of reads that meet a fault
// with ORVANE_RANDOM_FAULT_PERCENT (default 35).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flat_tplx.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace random_faults_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kTimeoutMs = 250;
// How long a thread waits for the bench to have sent every reply.
constexpr std::chrono::milliseconds kDrainWait{60000};
constexpr int kReadsPerSeed = 300;
constexpr int kSlowReadsPerSeed = 120;
constexpr int kRegisters = 8;
// Target 1 drives these pins high; every other target's pins read low.
constexpr uint16_t kPinTarget = 1;
constexpr uint32_t kPinLevels = 0x5;
constexpr uint32_t kRegisterBytes = 16;
// What the lines that fit a read exactly carry in place of register bytes: the
// bench's (of the read's own shape), and the test's own (sent on their own).
constexpr uint8_t kBenchFitByte = 0xEE;
constexpr uint8_t kSentFitByte = 0xDD;
// The lengths of the test's own exactly fitting lines: thread 0's two lengths.
constexpr uint32_t kSentFitLengths[] = {2, 3};

using tplxtest::RegisterAddress;
using tplxtest::RegisterBytes;

// Each thread reads two lengths of its own, drawn read by read, so a read may
// meet the late reply of the one before it of its own length. A duplicated reply
// (a fault no transport makes) can reach the library after the next request went
// out, and one that fits that read exactly cannot be told from its reply by any
// client: only one thread draws that fault, and its next read has the other
// length.
uint32_t ReadLength(int thread, bool second) {
    return static_cast<uint32_t>(2 + 2 * thread + (second ? 1 : 0));
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* text = getenv(name);
    if (!text || !*text) return fallback;
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

// A slow bridge for the next few lines: every reply late, inside the time-out or
// after it, in order.
std::string SlowFault(std::mt19937& random) {
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    return "count " + std::to_string(between(1, 8)) + " slow " + std::to_string(between(0, 2 * kTimeoutMs));
}

// The lines nobody asked for that the bench sends on its own while a reply is late.
const char* const kSentStrays[] = {"<ok/>", "<notice text=\"stray line\"/>",
                                   "<error err=\"500\" err_msg=\"stray line\"/>"};

// One fault for the next line the bridge gets (or none), how many stray lines
// the bench sends on its own meanwhile, and whether one of them fits a read of
// one of the two lengths exactly.
struct Draw {
    std::string fault;
    int strays = 0;
    bool sentFit = false;
};

std::string PickFaultText(std::mt19937& random, bool slowBridge, int percent, bool doubles, int* strays) {
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    if (slowBridge && between(0, 99) < 30) return SlowFault(random);
    if (between(0, 99) >= percent) return "none";
    static const char* const kStrays[] = {"ok", "error", "rmi", "unknown", "garbage", "blank", "rmi-other"};
    switch (between(0, 15)) {
        case 14:
            // A line of the read's own shape before its reply, which may come
            // while the next read waits, or after the read gave up.
            return "once on rmi stray-apart rmi-fit " + std::to_string(between(0, 2 * kTimeoutMs));
        case 15:
            // As many bytes as the read asked for, in another shape, some time
            // after the line; the reply after it, or after the read gave up.
            return "once on rmi stray-apart rmi-steps " + std::to_string(between(0, 2 * kTimeoutMs)) + " " +
                   std::to_string(between(0, kTimeoutMs));
        case 12:
            // Stray lines while the reply is late, mostly after the read gave up.
            *strays = between(1, 3);
            return "once late " + std::to_string(between(static_cast<int>(kTimeoutMs) / 2, 3 * static_cast<int>(kTimeoutMs)));
        case 13: {
            // A stretch with a stray line before every reply.
            static const char* const kBefore[] = {"ok", "error", "unknown"};
            return "count " + std::to_string(between(4, 16)) + " stray-" + kBefore[between(0, 2)];
        }
        case 0:
        case 1:
            return std::string("once stray-apart ") + kStrays[between(0, 6)] + " " + std::to_string(between(0, 40));
        case 2:
            // Late: inside the time-out, or after the read gave up.
            return "once late " + std::to_string(between(0, 2 * kTimeoutMs));
        case 3:
            return "once late-ok " + std::to_string(between(0, 2 * kTimeoutMs));
        case 4:
            return "once split " + std::to_string(between(2, 5)) + " " + std::to_string(between(0, 40));
        case 5:
            return doubles ? "once double" : "once hold";
        case 6:
            return "once silent";
        case 7:
            return "once hold";
        case 8:
            return "once malformed";
        case 9:
            return between(0, 1) ? "once rmi-short" : "once rmi-long";
        case 10:
            return SlowFault(random);
        default:
            return "once close";
    }
}

Draw PickFault(std::mt19937& random, bool slowBridge, int percent, bool doubles) {
    Draw draw;
    draw.fault = PickFaultText(random, slowBridge, percent, doubles, &draw.strays);
    draw.sentFit = draw.strays > 0 && std::uniform_int_distribution<int>(0, 1)(random) == 1;
    return draw;
}

// Standard base64 of bytes (the bridge's encoding of read data when it is on).
std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

// The reply line with the bytes of its one read replaced by count bytes of
// `byte`, in the reply's own encoding; empty when it has no read data.
std::string WithOtherBytes(std::string reply, uint32_t count, uint8_t byte) {
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    const std::vector<uint8_t> bytes(count, byte);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    std::string hexText;
    for (uint32_t i = 0; i < count; ++i) hexText += hex;
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"data=\"", hexText}, {"b64=\"", Base64(bytes)}}) {
        const size_t at = reply.find(name);
        if (at == std::string::npos) continue;
        const size_t end = reply.find('"', at + name.size());
        if (end == std::string::npos) return {};
        return reply.replace(at + name.size(), end - at - name.size(), text);
    }
    return {};
}

// The number after `word ` in a fault, or -1.
int FaultNumber(const std::string& fault, const std::string& word) {
    const size_t at = fault.find(word + " ");
    if (at == std::string::npos) return -1;
    return static_cast<int>(strtol(fault.c_str() + at + word.size() + 1, nullptr, 10));
}

// A fault that holds the read's own reply back, or keeps it from coming.
bool HoldsTheReplyBack(const std::string& fault) {
    for (const char* kind : {"once late", "once silent", "once hold", "once close", " slow "})
        if (fault.find(kind) != std::string::npos) return true;
    // A stray line in a write of its own, the reply that many ms later.
    for (const char* kind : {"stray-apart ok", "stray-apart error", "stray-apart rmi", "stray-apart unknown",
                             "stray-apart garbage", "stray-apart blank", "rmi-other", "rmi-steps", "rmi-fit"})
        if (FaultNumber(fault, kind) > 20) return true;
    return false;
}

// A read's outcome with success: its own bytes, the bytes of a line that fitted
// it exactly (the stated limit), or anything else (wrong).
enum class Got { kOwn, kFit, kWrong };

Got Judge(int k, const std::vector<uint8_t>& data, uint32_t count) {
    if (count != data.size()) return Got::kWrong;
    if (data == RegisterBytes(k, count)) return Got::kOwn;
    // Length 1 would be too weak a mark; the reads are 2 bytes or longer.
    if (data.size() >= 2 && (data == std::vector<uint8_t>(data.size(), kBenchFitByte) ||
                             data == std::vector<uint8_t>(data.size(), kSentFitByte)))
        return Got::kFit;
    return Got::kWrong;
}

struct Figures {
    std::atomic<int> reads{0};
    std::atomic<int> pinReads{0};
    std::atomic<int> succeeded{0};
    std::atomic<int> wrong{0};
    std::atomic<int> fitsTaken{0};  // reads that returned a fitting line's bytes (the stated limit)
    std::atomic<int> fitsMade{0};   // fitting lines asked of the bench or sent (an upper bound of those)
    // Reads that returned the reply of the read before, which took a fitting
    // line, where that reply came at the link's pace or the bridge held their
    // own back (the stated limit).
    std::atomic<int> beforesTaken{0};
    std::atomic<int64_t> longestMs{0};
    std::string longestAfter;  // the fault before the longest call (under `mutex`)
    std::mutex mutex;
    std::string firstWrong;
};

struct Setting {
    int threads;
    bool usb;
    bool smbus = false;
    bool slowBridge = false;  // slow stretches more often, and fewer reads (most time out)
};

class RandomFaults : public ::testing::TestWithParam<Setting>, protected tplxtest::FlatTplx {
  protected:
    int Threads() const { return GetParam().threads; }
    bool Usb() const { return GetParam().usb; }
    bool Smbus() const { return GetParam().smbus; }
    bool SlowBridge() const { return GetParam().slowBridge; }

    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();

        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kRegisterBytes)});
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        if (Usb()) {
            setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
            ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionUsb, &h_), ESuccess);
        } else {
            ASSERT_EQ(CreateOnSocket(bench_.port(), &h_), ESuccess);
        }
        ASSERT_TRUE(Reconnect());
        if (!Smbus()) LearnFittingLines();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
        unsetenv("ORVANE_VIRTUAL_HW");
    }

    // Connects (again) and sets the module up, the bench answering faithfully.
    bool Reconnect() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!bench_.SetFault("none")) return false;
            // A USB bridge that dropped its link left the bus: plug it in again
            // (refused while it is still there).
            if (Usb()) bench_.Control("usb-plug 0");
            Tplx_Disconnect(h_);
            if (Tplx_Connect(h_) != ESuccess) continue;
            const EError configured =
                Smbus() ? Tplx_ConfigRmiOverSMBus(h_, 0, ePullupsOn, 100, 2000)
                        : Tplx_ConfigI2CRegEx(h_, 0, eRmiAddress8Bit, ePullupsOn, 400, eAttentionLow, 2000);
            if (configured == ESuccess && Tplx_PowerOn(h_, 0, 2000) == ESuccess &&
                Tplx_GpioConfigure(h_, kPinTarget, kPinLevels, 0, 0, kPinLevels, 0, 0, 0, 2000) == ESuccess &&
                Tplx_GpioWrite(h_, kPinTarget, kPinLevels, kPinLevels, 2000) == ESuccess)
                return true;
        }
        return false;
    }

    // The lines that fit a read of each of kSentFitLengths exactly: the bench's
    // answer to the very line the library sends for such a read, with other bytes.
    void LearnFittingLines() {
        for (uint32_t length : kSentFitLengths) {
            std::vector<uint8_t> data(length);
            uint32_t count = 0;
            ASSERT_EQ(Tplx_ReadRegister8Data(h_, 0, 0x2C, RegisterAddress(0), data.data(), length, &count, 2000),
                      ESuccess);
            const std::string lastLine = bench_.Control("last-line");
            ASSERT_EQ(lastLine.rfind("ok ", 0), 0u) << lastLine;
            char reply[512] = {};
            ASSERT_EQ(Tplx_WriteCommandReadResponse(h_, lastLine.substr(3).c_str(), reply, sizeof reply, 2000),
                      ESuccess);
            const std::string line = WithOtherBytes(reply, length, kSentFitByte);
            ASSERT_FALSE(line.empty()) << reply;
            fittingLines_.push_back(line);
        }
    }

    // Sends count stray lines on the bench's own, some tens of milliseconds apart;
    // with `fit`, one of them fits a read of one of the two lengths exactly.
    void SendStrays(uint32_t seed, int count, bool fit, Figures* figures) {
        std::mt19937 random(seed);
        auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        const int fitAt = fit && !fittingLines_.empty() ? between(0, count - 1) : -1;
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(between(20, 150)));
            if (i == fitAt) {
                ++figures->fitsMade;
                bench_.Control("send " + fittingLines_[static_cast<size_t>(between(0, 1)) % fittingLines_.size()]);
            } else {
                bench_.Control(std::string("send ") + kSentStrays[between(0, 2)]);
            }
        }
    }

    // reads reads of random registers (or of the pins) on one thread, each after a
    // random fault.
    void ReadThread(int thread, uint32_t seed, int reads, Figures* figures) {
        std::mt19937 random(seed);
        bool second = false;
        bool doubled = false;  // the fault before the read before was a doubled reply
        // The read before, when it took a fitting line: its register and length,
        // and whether its own reply came at the link's pace after the line.
        int fitK = -1;
        uint32_t fitLength = 0;
        bool fitReplyAtPace = false;
        std::deque<std::string> history;
        const auto begun = Clock::now();
        for (int i = 0; i < reads; ++i) {
            const int k = std::uniform_int_distribution<int>(0, kRegisters - 1)(random);
            const Draw draw = PickFault(random, SlowBridge(), percent_, Threads() == 1);
            second = doubled ? !second : std::uniform_int_distribution<int>(0, 1)(random) == 1;
            doubled = draw.fault == "once double";
            const std::string& fault = draw.fault;
            const bool pins = std::uniform_int_distribution<int>(0, 99)(random) < (SlowBridge() ? 25 : 8);
            const uint32_t straySeed = static_cast<uint32_t>(random());
            uint64_t generation;
            {
                std::lock_guard lock(linkMutex_);
                generation = generation_;
                // The bench's fault is shared: another thread's line may take it.
                EXPECT_TRUE(bench_.SetFault(fault)) << fault;
            }
            if (fault.find("rmi-fit") != std::string::npos) ++figures->fitsMade;
            std::thread strays;
            if (draw.strays > 0)
                strays = std::thread([&] { SendStrays(straySeed, draw.strays, draw.sentFit, figures); });
            const uint32_t length = ReadLength(thread, second);
            std::vector<uint8_t> data(length, 0);
            uint32_t count = 0;
            uint32_t levels = 0;
            const auto start = Clock::now();
            const EError rc =
                pins ? Tplx_GpioRead(h_, kPinTarget, &levels, kTimeoutMs)
                     : Tplx_ReadRegister8Data(h_, 0, 0x2C, RegisterAddress(k), data.data(), length, &count, kTimeoutMs);
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (strays.joinable()) strays.join();
            // The last few reads of this thread, for the report of a wrong one.
            history.push_back("[" +
                              (pins ? std::string("pins") : "register " + std::to_string(k) + ", " +
                                                                std::to_string(length) + " bytes") +
                              ", fault '" + fault + (draw.sentFit ? "' and a fitting line sent" : "'") + ", result " +
                              std::to_string(rc) + " at " +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(start - begun).count()) +
                              " ms, in " + std::to_string(ms) + " ms]");
            if (history.size() > 4) history.pop_front();
            int newFitK = -1;
            ++figures->reads;
            if (pins) ++figures->pinReads;
            {
                std::lock_guard lock(figures->mutex);
                if (ms > figures->longestMs) {
                    figures->longestMs = ms;
                    figures->longestAfter = fault;
                }
            }
            if (rc == ESuccess) {
                ++figures->succeeded;
                Got got = pins ? (levels == kPinLevels ? Got::kOwn : Got::kWrong) : Judge(k, data, count);
                if (got == Got::kFit) {
                    ++figures->fitsTaken;
                    newFitK = pins ? -1 : k;
                }
                if (got == Got::kWrong && !pins && fitK >= 0 && fitLength == length &&
                    (fitReplyAtPace || HoldsTheReplyBack(fault)) &&
                    data == RegisterBytes(fitK, length)) {
                    ++figures->beforesTaken;
                    got = Got::kFit;
                }
                if (got == Got::kWrong) {
                    ++figures->wrong;
                    std::lock_guard lock(figures->mutex);
                    if (figures->firstWrong.empty()) {
                        int other = -1;
                        for (int r = 0; r < kRegisters; ++r)
                            if (data == RegisterBytes(r, length)) other = r;
                        figures->firstWrong =
                            "seed " + std::to_string(seed) + " read " + std::to_string(i) +
                            (pins ? " of the pins after fault '" + fault + "' returned levels " + std::to_string(levels)
                                  : " of register " + std::to_string(k) + " (" + std::to_string(length) +
                                        " bytes) after fault '" + fault + "' returned register " +
                                        std::to_string(other) + "'s bytes") +
                            "; this thread's last reads, this one last:";
                        for (const std::string& entry : history) figures->firstWrong += " " + entry;
                    }
                }
            } else if (rc == EErrorStreamDisconnected || rc == EErrorNoUsb) {
                // The bridge dropped the connection: make it again, once for all threads.
                std::lock_guard lock(linkMutex_);
                if (generation == generation_) {
                    EXPECT_TRUE(Reconnect()) << "seed " << seed << " read " << i;
                    ++generation_;
                }
            }
            fitK = newFitK;
            fitLength = length;
            const int fitGap = FaultNumber(fault, "rmi-fit");
            fitReplyAtPace = fitGap >= 0 && fitGap <= 3;
            if (fitK >= 0) {
                // The read's own reply is still to come, late or behind the line it
                // took: wait until the bench has sent it (and every other), then give
                // the library's reader a moment to take it in, so the next read's line
                // goes out after it. Other threads may keep replies coming for a
                // while, never for long: their faults are short and they pause.
                const bool out = orvane::test::WaitUntil(
                    [&] { return bench_.Control("waiting") == "ok tcp=0 usb=0"; }, kDrainWait);
                EXPECT_TRUE(out) << "seed " << seed << " read " << i << ": the bench kept replies to send";
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
    const int percent_ = static_cast<int>(std::min<uint32_t>(100, EnvNumber("ORVANE_RANDOM_FAULT_PERCENT", 35)));
    std::mutex linkMutex_;
    uint64_t generation_ = 0;
    std::vector<std::string> fittingLines_;
};

TEST_P(RandomFaults, NoWrongReadAndNoCallPastItsTimeOut) {
    const uint32_t seeds = std::max<uint32_t>(1, EnvNumber("ORVANE_RANDOM_FAULT_SEEDS", 1));
    const uint32_t firstSeed = EnvNumber("ORVANE_RANDOM_FAULT_FIRST_SEED", 1);
    Figures figures;
    const int reads = SlowBridge() ? kSlowReadsPerSeed : kReadsPerSeed;
    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads(); ++t) {
            threads.emplace_back(
                [&, t] { ReadThread(t, seed * 16 + static_cast<uint32_t>(t), reads / Threads(), &figures); });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(Reconnect()) << "seed " << seed;
    }
    std::printf("random faults, %s%s%s, %d thread(s), seeds %u-%u: %d reads (%d of the pins), %d succeeded, %d wrong, "
                "%d took a line that fitted them exactly (of %d such lines), %d the reply of the read before that "
                "took one (at the link's pace, or their own held back), longest %lld ms (time-out %u ms)\n",
                Usb() ? "USB" : "TCP", Smbus() ? " SMBus" : "", SlowBridge() ? " slow bridge" : "", Threads(),
                firstSeed, firstSeed + seeds - 1, figures.reads.load(), figures.pinReads.load(),
                figures.succeeded.load(), figures.wrong.load(), figures.fitsTaken.load(), figures.fitsMade.load(),
                figures.beforesTaken.load(), static_cast<long long>(figures.longestMs.load()), kTimeoutMs);
    std::printf("longest call after fault '%s'\n", figures.longestAfter.c_str());
    EXPECT_EQ(figures.wrong, 0) << "first at " << figures.firstWrong;
    // Each fitting line costs one read at most, and the read after it only
    // within the stated limit.
    EXPECT_LE(figures.fitsTaken, figures.fitsMade);
    EXPECT_LE(figures.beforesTaken, figures.fitsTaken);
    EXPECT_LT(figures.longestMs, kTimeoutMs + orvane::test::kLoadSlack.count());
    // The faults leave room for reads that work: a third with one thread. With
    // four, a fifth: a sync line whose answer was lost goes out again only
    // once it has waited the bridge's pace (1 s at least), and the 250 ms
    // reads of every thread fail meanwhile (on a busy host 28-51 % succeeded).
    // On a slow bridge, where most reads wait out the slow replies ahead of
    // them, fewer; fewer still with four threads queueing on it (on 2 busy
    // cores 20 % succeeded).
    EXPECT_GT(figures.succeeded, figures.reads / (!SlowBridge() ? (Threads() > 1 ? 5 : 3) : Threads() > 1 ? 8 : 5));
}

INSTANTIATE_TEST_SUITE_P(Links, RandomFaults,
                         ::testing::Values(Setting{1, false}, Setting{4, false}, Setting{1, true}, Setting{4, true},
                                           Setting{1, false, true}, Setting{4, true, true},
                                           Setting{4, false, false, true}, Setting{1, true, true, true}),
                         [](const auto& info) {
                             return std::string(info.param.usb ? "Usb" : "Tcp") +
                                    (info.param.smbus ? "Smbus" : "") + (info.param.slowBridge ? "Slow" : "") +
                                    std::to_string(info.param.threads) + "Threads";
                         });

}  // namespace random_faults_bench_test

// The macro is this file's own: other sources of a unity batch follow.
