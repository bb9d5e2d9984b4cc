// Seeded random faults on the HID link, through the flat functions: reads of
// registers whose values the test predicts, one thread or four sharing a
// handle, while the bench cuts, delays, drops, copies and adds reports and the
// module is unplugged and reopened. No read returns wrong data with success,
// and no call ends later than its time-out and a margin for a loaded machine.
//
// The threads' read lengths, most strays and the leftovers all differ, and a
// thread's reads change length, so a copy of a reply (which comes right behind
// the reply it copies, a fault no HID transport makes) never fits the next read
// exactly. One smaller than the next read's chunk may still reach it, where the
// host was slow to hear it and that read's request went first: it is then the
// first piece of its answer (the stated limit for a smaller report), and the
// rest of that answer the next read's first piece the same way; counted apart
// in a seed whose bench sent a copy. A copy of a catch-up's answer may fit one
// exactly (the library picks its length), and
// is counted apart as that stated limit, one read at most per copy the bench
// says it sent (the copy may go long after it was asked for: a silence holds
// it). The read after a silence has a length no thread reads and no catch-up
// has, and is judged as every other read is.
// After a read that timed out the thread reads the same length again: the late
// reply then fits that read exactly, and comes before its own reply.
//
// A module on HID over I2C whose read-data reports all say 0 in their count byte
// (the SPB form's "the expected chunk") runs too. There every whole report fits
// every read, so no copy is injected; replies come late (within their read's
// time and after it gave up), are lost, cut, carry wrong IDs or counts too
// large, and requests fail: the read after one that gave up must tell its
// catch-up's answer from a late reply by its bytes. The same module runs again
// with its registers 0xCF-0xE8 blank, below the table's first entry, where
// those bytes tell nothing.
//
// Replies come in smaller reports too (each saying its count), the module goes
// silent for a while (it hears nothing; every request then is lost) and some
// seeds play a slow module, whose replies come 150 ms after their requests.
// After a silence the read with time enough (2 s) must succeed. A report that
// fits a read exactly and comes in place of its reply (a stray of that length,
// or any stray where the count byte says 0) cannot be told from it: the read
// may take it, a stated limit counted apart; on a slow module whose pace two
// replies in a row told, no other read may take a report not its own because
// of it (on one that answers at once nothing tells the stray's read's own reply
// from the next read's, so such strays come only where the module is slow;
// before its pace is heard, the stray's time is taken for the module's and the
// answers it displaced reach the next back-to-back reads: counted apart as
// well). A smaller stray just before a reply while in step
// is taken as the first piece of an answer in several reports, as a read takes
// split replies: counted apart too.
//
// ORVANE_HID_FAULT_SEEDS=N runs N seeds per variant instead of one (from
// ORVANE_HID_FAULT_FIRST_SEED, default 1) and prints the figures (a campaign;
// not part of the suite); ORVANE_HID_FAULT_LONGEST_SILENCE_MS sets the longest
// silence (default 1000; a campaign takes 60000) and ORVANE_HID_FAULT_THREADS
// the threads of every variant.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flat_bench.h"

namespace random_faults_test {

using Clock = std::chrono::steady_clock;
using kelvotest::FlatHid;
using orvane::test::VbenchProcess;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kInputLength = 64;
constexpr uint32_t kTimeoutMs = 400;
// On the module whose count byte says 0: a reply late by a loaded bench's
// delays alone should not make its read give up; the faults do.
constexpr uint32_t kCountZeroTimeoutMs = 600;
// What a loaded machine (sanitizers, -j16 on 8 cores) may add to a call.
constexpr long long kSlackMs = 1000;

uint8_t Pattern(uint32_t address) {
    return kelvotest::PatternValue(address);
}

// The module behind the handle.
enum class Module {
    kCounting,   // the default: RMI form, each report's count byte says what it carries
    kCountZero,  // HID over I2C, SPB form, every count byte 0
    // The same, its registers 0xCF-0xE8 all zero: catch-up reads of the table
    // below its first entry show nothing.
    kCountZeroRepeating,
};

bool CountZero(Module module) {
    return module != Module::kCounting;
}

// A fault no host could tell from a reply split into smaller reports: a count
// byte saying more than the report carries yet no more than the read expects
// (any count-over on a smaller report), a copy of a smaller report (it reads as
// the next piece), and, where the count byte says 0, a dropped report whose
// rest then reads as the expected chunk (a wrong ID). None is armed while a
// split reply may be due.
bool SpoilsSplitReplies(Module module, const std::string& fault) {
    return fault.find("count-over") != std::string::npos || fault.find("duplicate") != std::string::npos ||
           (CountZero(module) && fault.find("wrong-id") != std::string::npos);
}

// Four threads on the module whose count byte says 0 wait for each other's
// catch-ups too.
uint32_t TimeoutMs(Module module, int threads) {
    if (!CountZero(module)) return kTimeoutMs;
    return threads > 1 ? 2 * kCountZeroTimeoutMs : kCountZeroTimeoutMs;
}

// Per thread: two one-report lengths and one of two reports (62 + 1..4). No
// length, and no count of any report of them, is another thread's.
uint32_t ReadLength(int thread, uint32_t k) {
    const uint32_t lengths[3] = {6u + 2u * thread, 7u + 2u * thread, 63u + thread};
    return lengths[k % 3];
}

struct Figures {
    std::atomic<long> reads{0};
    std::atomic<long> successes{0};
    std::atomic<long> wrong{0};
    // Wrong bytes that were a stray's fitting the read: the stated limit.
    std::atomic<long> strayTaken{0};
    // The answer of a read that took a stray before the slow module's pace was
    // heard, or of a read that took such an answer, taken by a later read.
    std::atomic<long> looseAnswerTaken{0};
    // A smaller stray taken as a piece of the reply while in step: the other limit.
    std::atomic<long> strayPiece{0};
    // A copy of a catch-up's answer (the duplicate fault) that fitted a read.
    std::atomic<long> catchUpCopyTaken{0};
    // A copy of a smaller report taken as the first piece of a read's answer,
    // or the rest it left, by the next read: the stated limit for pieces.
    std::atomic<long> copyPiece{0};
    std::atomic<long> fittingStrays{0};
    std::atomic<long> splits{0};
    std::atomic<long> silences{0};
    std::atomic<long long> longestSilenceMs{0};
    // Reads started while the module was silent (they cannot succeed).
    std::atomic<long> silentReads{0};
    // The read with time enough right after a silence, and those that failed.
    std::atomic<long> recoveryReads{0};
    std::atomic<long> recoveryFailures{0};
    std::atomic<long long> longestRecoveryMs{0};
    std::atomic<long> late{0};
    std::atomic<long long> maxMs{0};
    std::atomic<long> faults{0};
    std::mutex codesLock;
    std::map<int, long> codes;  // results of the failed reads
    std::map<int, long> silentCodes;  // results of the reads while the module was silent
};

void RaiseTo(std::atomic<long long>& most, long long value) {
    long long seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

// The bytes of a stray report (0xA5, then the zeros padding it) taken for a read.
bool StrayBytes(const std::vector<uint8_t>& data) {
    if (data.empty() || data[0] != 0xA5) return false;
    size_t i = 0;
    while (i < data.size() && data[i] == 0xA5) ++i;
    for (; i < data.size(); ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

// The bytes of a report no request asked for (a stray's 0xA5, a leftover's
// 0x5A) and then the start of the read's own reply: such a report smaller than
// the chunk the read expects, taken while in step as the first piece of an
// answer that comes in several reports.
bool StrayThenReply(const std::vector<uint8_t>& data, uint16_t address) {
    if (data.empty() || (data[0] != 0xA5 && data[0] != 0x5A)) return false;
    size_t k = 0;
    while (k < data.size() && data[k] == data[0]) ++k;
    if (k == 0 || k == data.size()) return false;
    for (size_t i = k; i < data.size(); ++i) {
        if (data[i] != Pattern(static_cast<uint32_t>(address + i - k))) return false;
    }
    return true;
}

// Bytes of another read's registers (a run of the pattern), then the start of
// the read's own reply: a report the module sent twice (a copy, smaller than
// the chunk the read expects) taken as the first piece of its answer, or the
// rest of an answer such a copy cut short, taken by the next read the same way.
bool RunThenReply(const std::vector<uint8_t>& data, uint16_t address) {
    // Registers one apart hold values 7 apart.
    size_t k = 1;
    while (k < data.size() && data[k] == static_cast<uint8_t>(data[k - 1] + 7)) ++k;
    if (data.empty() || k == data.size()) return false;
    for (size_t i = k; i < data.size(); ++i) {
        if (data[i] != Pattern(static_cast<uint32_t>(address + i - k))) return false;
    }
    return true;
}

// The registers below the table's end that catch-ups may read.
constexpr uint16_t kTableRegionStart = 0x00C0;
constexpr size_t kTableRegionLength = 0x30;

// Bytes of those registers, one run of them: a catch-up's answer.
bool CatchUpBytes(const std::vector<uint8_t>& data, const std::vector<uint8_t>& region) {
    return !data.empty() && std::search(region.begin(), region.end(), data.begin(), data.end()) != region.end();
}

// The next reply in reports of a few random sizes, each smaller than a whole
// one; 0 (a report carrying nothing) only where the count byte tells lengths.
std::string PickSplit(Module module, uint32_t length, std::mt19937& random) {
    std::string command = "hid-split 0";
    const int pieces = std::uniform_int_distribution<int>(1, 4)(random);
    const uint32_t room = kInputLength - 2;
    for (int i = 0; i < pieces; ++i) {
        const uint32_t most = std::min(room - 1, std::max(length, 2u) - 1);
        const uint32_t least = CountZero(module) ? 1 : 0;
        command += " " + std::to_string(std::uniform_int_distribution<uint32_t>(least, std::max(least, most))(random));
    }
    return command;
}

// A leftover of something earlier, whole: 50 bytes no read asks for.
std::string WholeLeftover() {
    std::string report = "hid-input 0 0B32";
    for (uint32_t i = 2; i < kInputLength; ++i) report += "5A";
    return report;
}

// A leftover cut on the way.
constexpr const char* kCutLeftover = "hid-input 0 0B05A5A5A5";

// One fault before a read on the module whose count byte says 0.
std::string PickCountZeroFault(std::mt19937& random) {
    switch (std::uniform_int_distribution<int>(0, 8)(random)) {
        case 0:
            return "hid-fault 0 once short " + std::to_string(std::uniform_int_distribution<int>(1, 63)(random));
        case 1:
            return "hid-fault 0 once silent";
        case 2:
            return "hid-fault 0 once count-over " + std::to_string(1 + random() % 3);
        case 3:
            return "hid-fault 0 once wrong-id";
        case 4:
            return "hid-fault 0 once late " + std::to_string(std::uniform_int_distribution<int>(10, 150)(random));
        case 5:
        case 6:
            // After its read gave up: during the next read, or the one after.
            return "hid-fault 0 once late " + std::to_string(kCountZeroTimeoutMs + 100 + random() % 1000);
        case 7:
            // Past several reads: those in between cannot know whose a report is.
            return "hid-fault 0 once late " + std::to_string(1800 + random() % 2200);
        default:
            return "hid-fault 0 once io-error";
    }
}

// One fault before a read, chosen by the thread's generator.
std::string PickFault(Module module, std::mt19937& random) {
    if (CountZero(module)) return PickCountZeroFault(random);
    switch (std::uniform_int_distribution<int>(0, 12)(random)) {
        case 0:
            return "hid-fault 0 once short " + std::to_string(std::uniform_int_distribution<int>(1, 63)(random));
        case 1:
            return "hid-fault 0 once late " + std::to_string(std::uniform_int_distribution<int>(10, 150)(random));
        case 2:
            return "hid-fault 0 once late " + std::to_string(kTimeoutMs + 100 + random() % 400);
        case 3:
            return "hid-fault 0 once silent";
        case 4:
            return "hid-fault 0 once duplicate";
        case 5:
            return "hid-fault 0 once stray " + std::to_string(20 + 10 * (random() % 3));
        case 6:
            return "hid-fault 0 once count-over " + std::to_string(1 + random() % 3);
        case 7:
            return "hid-fault 0 once count-zero";
        case 8:
            return "hid-fault 0 once wrong-id";
        case 9:
            return "hid-fault 0 once unplug-mid 1";
        case 10:
            return WholeLeftover();
        case 11:
            return kCutLeftover;
        default:
            return "hid-fault 0 once io-error";
    }
}

// The module is plugged in and the handle has it open.
bool OpenOnModule(VbenchProcess& bench) {
    const std::string state = bench.Control("hid 0");
    return state.find("plugged=yes") != std::string::npos && state.find(" opens=0 ") == std::string::npos;
}

// One seed on a fresh handle; the bench is brought back to its start first.
// A positive whole number from the environment, else the default.
uint32_t EnvCount(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<uint32_t>(n) : fallback;
}

// Once the module answers again, the first read with this time-out succeeds.
constexpr uint32_t kRecoveryTimeoutMs = 2000;
// Its length: no thread's (ReadLength), and shorter than any catch-up the
// library sends, so no copy of another read's or a catch-up's answer fits it.
constexpr uint32_t kRecoveryLength = 3;

// Reports the bench sent twice (its duplicate fault) since it started.
uint64_t CopiesSent(VbenchProcess& bench) {
    const std::string state = bench.Control("hid 0");
    const size_t at = state.find(" copies_sent=");
    return at == std::string::npos ? 0 : std::strtoull(state.c_str() + at + 13, nullptr, 10);
}

void Run(VbenchProcess& bench, FlatHid& flat, Module module, uint32_t seed, int threads,
         uint32_t readsPerThread, Figures& figures) {
    ASSERT_EQ(bench.Control("restore"), "ok");
    const uint32_t longestSilenceMs = EnvCount("ORVANE_HID_FAULT_LONGEST_SILENCE_MS", 1000);
    // A third of the seeds play a slow module.
    const bool slow = seed % 3 == 2;
    if (slow) {
        ASSERT_EQ(bench.Control("hid-slow 0 150"), "ok");
    }
    const std::vector<uint8_t> tableRegion =
        bench.ReadRegisters(kTableRegionStart, kTableRegionLength, "hid:0").value_or(std::vector<uint8_t>{});
    ASSERT_EQ(tableRegion.size(), kTableRegionLength);
    // Until when the module is silent, as far as this process knows.
    std::atomic<Clock::rep> silentUntil{0};
    // Until when a late reply may hold back the answers behind it.
    std::atomic<Clock::rep> lateUntil{0};
    TplxHandle handle = nullptr;
    ASSERT_EQ(flat.Tplx_CreateByTplxType(eTplxConnectionUsb, &handle), ESuccess);
    ASSERT_EQ(flat.Tplx_PowerOn(handle, 0, 1000), ESuccess);

    const uint32_t timeoutMs = TimeoutMs(module, threads);
    std::mutex unplugging;  // one thread unplugs and reopens at a time
    // Split replies and the faults that spoil them are armed under this lock,
    // never both at once.
    std::mutex shaping;
    int splitsDue = 0;
    // What the threads did last, shown with a wrong read.
    std::mutex journalLock;
    std::deque<std::string> journal;
    auto note = [&](int t, uint32_t k, const std::string& what) {
        std::lock_guard<std::mutex> lock(journalLock);
        journal.push_back("t" + std::to_string(t) + " r" + std::to_string(k) + " " + what);
        if (journal.size() > 16) journal.pop_front();
    };
    auto lastDone = [&] {
        std::lock_guard<std::mutex> lock(journalLock);
        std::string text;
        for (const std::string& line : journal) text += "\n  " + line;
        return text;
    };
    // Copies the bench sent before this seed.
    const uint64_t copiesBefore = CopiesSent(bench);
    // A fitting stray taken before two replies of the slow module in a row told
    // its pace (the seed's first read, say) cannot be doubted: its time goes on
    // record as the module's, and its read's own answer reaches the next read
    // whose request went before it came, whose own answer the one after, and so
    // on (the stated limit for back-to-back reads); counted apart. The answers
    // still loose, and the reads with their own bytes since a read took another's.
    struct Loose {
        uint16_t address;
        uint32_t length;
    };
    std::mutex looseLock;
    std::vector<Loose> loose;
    int ownInARow = 0;
    // Whether the bytes are one report of a loose answer (its chunk, and zeros
    // padding it where the count byte says 0); taken once.
    auto takeLoose = [&](const std::vector<uint8_t>& data) {
        const uint32_t room = kInputLength - 2;
        for (size_t e = 0; e < loose.size(); ++e) {
            for (uint32_t from = 0; from < loose[e].length; from += room) {
                const uint32_t carried = std::min(room, loose[e].length - from);
                if (!CountZero(module) && data.size() > carried) continue;
                bool match = true;
                for (uint32_t i = 0; i < std::min<size_t>(data.size(), room) && match; ++i) {
                    match = data[i] == (i < carried ? Pattern(loose[e].address + from + i) : 0);
                }
                if (match) {
                    loose.erase(loose.begin() + static_cast<std::ptrdiff_t>(e));
                    return true;
                }
            }
        }
        return false;
    };
    // The bytes a read returned with success: its registers', or what a stated
    // limit explains; anything else is wrong.
    auto judge = [&](int t, const std::string& which, uint16_t address, const std::vector<uint8_t>& data,
                     uint32_t read) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        bool right = read == length;
        for (uint32_t i = 0; i < length; ++i) right = right && data[i] == Pattern(address + i);
        std::lock_guard<std::mutex> lock(looseLock);
        if (right) {
            ++ownInARow;
            return;
        }
        if (read == length && StrayBytes(data)) {
            ++figures.strayTaken;
            if (slow && ownInARow < 2) {
                loose.push_back({address, length});
                ownInARow = 0;
            }
        } else if (read == length && takeLoose(data)) {
            ++figures.looseAnswerTaken;
            loose.push_back({address, length});
            ownInARow = 0;
        } else if (read == length && StrayThenReply(data, address)) {
            ++figures.strayPiece;
        } else if (read == length && CopiesSent(bench) > copiesBefore && RunThenReply(data, address)) {
            ++figures.copyPiece;
        } else if (read == length && !CountZero(module) && CatchUpBytes(data, tableRegion) &&
                   static_cast<uint64_t>(figures.catchUpCopyTaken.load()) < CopiesSent(bench)) {
            // A copy of a catch-up's answer of this read's length (the module
            // sent one report twice, whenever the copy was asked for): a
            // stated limit, at most one read per copy.
            ++figures.catchUpCopyTaken;
        } else {
            ++figures.wrong;
            std::string bytes;
            for (uint8_t b : data) bytes += " " + std::to_string(b);
            ADD_FAILURE() << "seed " << seed << " thread " << t << " " << which << " at 0x" << std::hex << address
                          << std::dec << " (" << length << " bytes, count " << read << ") returned wrong data:" << bytes
                          << "\nafter:" << lastDone();
        }
    };
    auto worker = [&](int t) {
        std::mt19937 random(seed * 7919u + static_cast<uint32_t>(t));
        uint32_t step = 0;
        for (uint32_t k = 0; k < readsPerThread; ++k) {
            const uint32_t length = ReadLength(t, step);
            const uint16_t address =
                static_cast<uint16_t>(kBase + std::uniform_int_distribution<uint32_t>(0, 255 - length)(random));
            if (slow && random() % 40 == 0 && length <= kInputLength - 2) {
                // A stray that fits this read exactly (any does where the count byte says 0).
                // Only a slow module's: on one that answers at once the host sees request,
                // report, request, report as with no stray, and the stray's read's own
                // reply may reach the next read that went out before it came.
                ++figures.fittingStrays;
                const std::string stray =
                    "hid-fault 0 once stray " + std::to_string(CountZero(module) ? kInputLength - 2 : length);
                note(t, k, stray);
                bench.Control(stray);
            } else if (random() % 4 == 0) {
                ++figures.faults;
                std::string fault = PickFault(module, random);
                std::lock_guard<std::mutex> lock(shaping);
                if (splitsDue > 0 && SpoilsSplitReplies(module, fault)) fault = "hid-fault 0 once io-error";
                note(t, k, fault);
                bench.Control(fault);
                const size_t late = fault.find("late ");
                if (late != std::string::npos) {
                    // Replies behind a late one wait for it: when the module answers in time again.
                    const auto due = Clock::now() + std::chrono::milliseconds(std::stoul(fault.substr(late + 5)) + 300);
                    lateUntil = std::max(lateUntil.load(), due.time_since_epoch().count());
                }
            }
            bool splitHere = false;
            if (random() % 12 == 0) {
                const std::string split = PickSplit(module, length, random);
                std::lock_guard<std::mutex> lock(shaping);
                if (!SpoilsSplitReplies(module, bench.Control("hid-fault 0"))) {
                    ++figures.splits;
                    ++splitsDue;
                    splitHere = true;
                    note(t, k, split);
                    bench.Control(split);
                }
            }
            bool startedSilence = false;
            if (random() % 250 == 0 && Clock::now().time_since_epoch().count() >= silentUntil.load()) {
                const uint32_t ms = std::uniform_int_distribution<uint32_t>(std::max(1u, longestSilenceMs / 60),
                                                                            longestSilenceMs)(random);
                ++figures.silences;
                RaiseTo(figures.longestSilenceMs, ms);
                silentUntil = (Clock::now() + std::chrono::milliseconds(ms)).time_since_epoch().count();
                note(t, k, "hid-silence 0 " + std::to_string(ms));
                bench.Control("hid-silence 0 " + std::to_string(ms));
                startedSilence = true;
                // Alone on the handle: the fault armed for this read would otherwise
                // fire on an answer just after the silence (a late one holds back
                // every answer behind it).
                if (threads == 1) bench.Control("hid-fault 0 none");
            }
            if (random() % 150 == 0 && unplugging.try_lock()) {
                // The module leaves and comes back; the handle reopens it.
                ++figures.faults;
                note(t, k, "hid-unplug 0, hid-plug 0, reopen");
                bench.Control("hid-unplug 0");
                bench.Control("hid-plug 0");
                // A plug powers the bench's module up afresh, at its quick pace: a
                // slow seed's module stays slow.
                if (slow) bench.Control("hid-slow 0 150");
                flat.Tplx_SetTargetOptionAsUInteger32(handle, 0, 1, 1, 1000);
                unplugging.unlock();
            }
            std::vector<uint8_t> data(length, 0xEE);
            uint32_t read = 0;
            const auto start = Clock::now();
            if (start.time_since_epoch().count() < silentUntil.load()) ++figures.silentReads;
            const EError rc = flat.Tplx_ReadRegister8Data(handle, 0, 0x2C, address, data.data(), length, &read,
                                                          timeoutMs);
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            ++figures.reads;
            if (rc != EErrorReadTimeout) ++step;
            RaiseTo(figures.maxMs, ms);
            if (ms > timeoutMs + kSlackMs) ++figures.late;
            note(t, k, "read " + std::to_string(length) + " at " + std::to_string(address) + " -> " + std::to_string(rc) +
                           " in " + std::to_string(ms) + " ms");
            if (splitHere) {
                // Not due any more (a split no read took goes).
                std::lock_guard<std::mutex> lock(shaping);
                bench.Control("hid-split 0 none");
                --splitsDue;
            }
            if (rc != ESuccess && !OpenOnModule(bench)) {
                // The module left (unplug-mid), or a reopen found it away: it comes
                // back and the handle reopens it, once for all threads.
                std::lock_guard<std::mutex> lock(unplugging);
                if (!OpenOnModule(bench)) {
                    if (bench.Control("hid 0").find("plugged=no") != std::string::npos) {
                        bench.Control("hid-plug 0");
                        if (slow) bench.Control("hid-slow 0 150");
                    }
                    flat.Tplx_SetTargetOptionAsUInteger32(handle, 0, 1, 1, 1000);
                }
            }
            if (rc != ESuccess) {
                std::lock_guard<std::mutex> lock(figures.codesLock);
                ++figures.codes[rc];
            }
            if (rc == ESuccess) {
                ++figures.successes;
                judge(t, "read " + std::to_string(k), address, data, read);
            }
            if (startedSilence) {
                // Reads go on (giving up) until the module answers again; then the
                // first read with time enough succeeds.
                while (Clock::now().time_since_epoch().count() < silentUntil.load() ||
                       bench.Control("hid 0").find(" silence_ms=0 ") == std::string::npos) {
                    std::vector<uint8_t> lost(length);
                    const auto from = Clock::now();
                    const EError silentRc =
                        flat.Tplx_ReadRegister8Data(handle, 0, 0x2C, address, lost.data(), length, &read, timeoutMs);
                    const long long took =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
                    ++figures.reads;
                    ++figures.silentReads;
                    {
                        std::lock_guard<std::mutex> lock(figures.codesLock);
                        ++figures.silentCodes[silentRc];
                    }
                    // A read that gives up at once: the module is asked again a little later.
                    if (took < 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    RaiseTo(figures.maxMs, took);
                    if (took > timeoutMs + kSlackMs) ++figures.late;
                    if (bench.Control("hid 0").find("plugged=no") != std::string::npos) break;
                }
                // Alone on the handle: no fault armed before the silence is left
                // for it, and a late reply sent before it is in.
                if (threads == 1) {
                    bench.Control("hid-fault 0 none");
                    const auto pending = Clock::time_point(Clock::duration(lateUntil.load()));
                    if (pending > Clock::now()) std::this_thread::sleep_until(pending);
                }
                const uint16_t at = static_cast<uint16_t>(kBase + 200);
                std::vector<uint8_t> after(kRecoveryLength, 0xEE);
                const auto from = Clock::now();
                const EError result = flat.Tplx_ReadRegister8Data(handle, 0, 0x2C, at, after.data(), kRecoveryLength,
                                                                  &read, kRecoveryTimeoutMs);
                const long long took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
                ++figures.reads;
                ++figures.recoveryReads;
                RaiseTo(figures.longestRecoveryMs, took);
                RaiseTo(figures.maxMs, took);
                if (took > kRecoveryTimeoutMs + kSlackMs) ++figures.late;
                if (result == ESuccess) {
                    ++figures.successes;
                    judge(t, "the read after a silence", at, after, read);
                }
                if (result != ESuccess) {
                    ++figures.recoveryFailures;
                    // Alone on the handle, nothing else can explain it.
                    if (threads == 1)
                        ADD_FAILURE() << "seed " << seed << ": the first read after a silence failed with " << result
                                      << "\nafter:" << lastDone();
                }
            }
        }
    };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) running.emplace_back(worker, t);
    for (auto& thread : running) thread.join();
    flat.Tplx_Destroy(handle);
}

orvane::test::VbenchScenario ScenarioOf(Module module) {
    orvane::test::VbenchScenario scenario = kelvotest::PatternScenario();
    if (CountZero(module)) {
        scenario.hid_devices[0].bus = "i2c";
        scenario.hid_devices[0].extra = "count_zero = on\n";
    }
    if (module == Module::kCountZeroRepeating)
        scenario.hid_devices[0].module->registers.push_back({0x00CF, std::vector<uint8_t>(26, 0)});
    return scenario;
}

void Campaign(Module module, int threads, uint32_t readsPerThread) {
    if (const uint32_t asked = EnvCount("ORVANE_HID_FAULT_THREADS", 0)) {
        readsPerThread = readsPerThread * threads / asked;
        threads = static_cast<int>(asked);
    }
    // One bench for every seed: the library keeps the HID backend it first made.
    VbenchProcess bench;
    ASSERT_TRUE(kelvotest::StartFlatBench(bench, ScenarioOf(module)));
    FlatHid flat;
    ASSERT_TRUE(flat.Loaded());
    Figures figures;
    const uint32_t seeds = EnvCount("ORVANE_HID_FAULT_SEEDS", 1);
    const uint32_t firstSeed = EnvCount("ORVANE_HID_FAULT_FIRST_SEED", 1);
    for (uint32_t seed = firstSeed; seed < firstSeed + seeds; ++seed) {
        Run(bench, flat, module, seed, threads, readsPerThread, figures);
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf("figures: module=%s threads=%d seeds=%u..%u reads=%ld successes=%ld wrong_beyond_limits=%ld "
                "stated_limit_stray_taken=%ld stray_answer_taken=%ld stray_as_piece=%ld catch_up_copy_taken=%ld copy_as_piece=%ld fitting_strays=%ld faults=%ld splits=%ld max_call_ms=%lld "
                "timeout_ms=%u over_timeout_plus_%lld=%ld\n",
                module == Module::kCounting    ? "counting"
                : module == Module::kCountZero ? "spb-count-zero"
                                               : "spb-count-zero-repeating-table",
                threads, firstSeed, firstSeed + seeds - 1, figures.reads.load(), figures.successes.load(),
                figures.wrong.load(), figures.strayTaken.load(), figures.looseAnswerTaken.load(), figures.strayPiece.load(),
                figures.catchUpCopyTaken.load(), figures.copyPiece.load(), figures.fittingStrays.load(), figures.faults.load(),
                figures.splits.load(), figures.maxMs.load(), TimeoutMs(module, threads),
                kSlackMs, figures.late.load());
    std::printf("figures: silences=%ld longest_silence_ms=%lld reads_while_silent=%ld reads_after_silence=%ld "
                "failed=%ld longest_ms=%lld (time-out %u)\n",
                figures.silences.load(), figures.longestSilenceMs.load(), figures.silentReads.load(),
                figures.recoveryReads.load(), figures.recoveryFailures.load(), figures.longestRecoveryMs.load(),
                kRecoveryTimeoutMs);
    std::string codes;
    for (const auto& [code, n] : figures.codes) codes += " " + std::to_string(code) + "x" + std::to_string(n);
    std::printf("figures: failed reads by result:%s\n", codes.c_str());
    codes.clear();
    for (const auto& [code, n] : figures.silentCodes) codes += " " + std::to_string(code) + "x" + std::to_string(n);
    std::printf("figures: reads while silent by result:%s\n", codes.c_str());
    std::fflush(stdout);
    EXPECT_EQ(figures.wrong.load(), 0);
    EXPECT_EQ(figures.late.load(), 0) << "longest call " << figures.maxMs.load() << " ms";
    // At most one read per fitting stray.
    EXPECT_LE(figures.strayTaken.load(), figures.fittingStrays.load());
    // The faults leave many reads outside silences to succeed, so the checks are
    // not vacuous: most with one thread. With four, a fifth: they queue behind
    // each other's reads and catch-ups and many give up waiting for their turn
    // (more of them the busier the machine), and a catch-up whose answer was
    // lost goes out again only once it has waited out the module's pace, which
    // the late faults here make 1-2 s, so the 1.2 s reads of every thread fail
    // meanwhile (under the sanitizers on 2 busy cores 48 of
    // 163 succeeded).
    const long outsideSilences = figures.reads.load() - figures.silentReads.load();
    EXPECT_GT(figures.successes.load(), threads > 1 ? outsideSilences / 5 : outsideSilences / 2);
}

TEST(HidRandomFaults, OneThread) {
    if (kelvotest::InFlatChild()) return Campaign(Module::kCounting, 1, 300);
    kelvotest::RunTestInChild("HidRandomFaults.OneThread", std::chrono::seconds(3600));
}

TEST(HidRandomFaults, FourThreadsSharingAHandle) {
    if (kelvotest::InFlatChild()) return Campaign(Module::kCounting, 4, 75);
    kelvotest::RunTestInChild("HidRandomFaults.FourThreadsSharingAHandle", std::chrono::seconds(3600));
}

TEST(HidRandomFaults, SpbCountZeroOneThread) {
    if (kelvotest::InFlatChild()) return Campaign(Module::kCountZero, 1, 150);
    kelvotest::RunTestInChild("HidRandomFaults.SpbCountZeroOneThread", std::chrono::seconds(3600));
}

TEST(HidRandomFaults, SpbCountZeroFourThreadsSharingAHandle) {
    if (kelvotest::InFlatChild()) return Campaign(Module::kCountZero, 4, 40);
    kelvotest::RunTestInChild("HidRandomFaults.SpbCountZeroFourThreadsSharingAHandle", std::chrono::seconds(3600));
}

TEST(HidRandomFaults, SpbCountZeroRepeatingTableOneThread) {
    if (kelvotest::InFlatChild()) return Campaign(Module::kCountZeroRepeating, 1, 150);
    kelvotest::RunTestInChild("HidRandomFaults.SpbCountZeroRepeatingTableOneThread", std::chrono::seconds(3600));
}

}  // namespace random_faults_test
