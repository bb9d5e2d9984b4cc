/*
 * Runs LookAheadStore, a bounded byte queue, beside a std::deque that models what it should hold,
 * and then fills it to its capacity. The caller owns a running count of discards and hands it to
 * DropIfStale and Append; bytes appended under an older count must be gone at the next use. In the
 * first test DropIfStale therefore precedes the operation of a step, and the results of Take, At
 * and Count are compared with the model.
 */
#include "tplxapi/capture/usb/look_ahead.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace look_ahead_test {

enum class Op { kAppend, kTake, kFirst, kLast, kDiscard };

// Every sequence of up to seven operations against a queue that drops its bytes at
// the first use after a discard: the store gives the same bytes in the same order.
TEST(LookAheadStore, KeepsOrderAndDropsWhatADiscardMadeOld) {
    constexpr Op kOps[] = {Op::kAppend, Op::kTake, Op::kFirst, Op::kLast, Op::kDiscard};
    // Five operations at lengths 1 to 7 make 5 + 25 + ... + 78125 = 97655 sequences.
    constexpr size_t kMaxLength = 7;
    std::vector<size_t> choice;
    for (size_t length = 1; length <= kMaxLength; ++length) {
        choice.assign(length, 0);
        for (;;) {
            LookAheadStore store;
            std::deque<uint8_t> model;
            uint64_t discards = 0;
            uint64_t modelDiscards = 0;  // the count the model's bytes were taken at
            uint8_t next = 1;
            std::string trace;
            for (size_t i = 0; i < length; ++i) {
                const Op op = kOps[choice[i]];
                trace += std::to_string(choice[i]);
                // The model forgets its bytes as late as the store does. Trace "041" appends,
                // discards, then takes: the counts are 0 and 1 here, so the model is emptied and
                // Take must fail.
                if (modelDiscards != discards) model.clear();
                if (op == Op::kDiscard) {
                    ++discards;
                    continue;
                }
                store.DropIfStale(discards);
                uint8_t got = 0;
                switch (op) {
                    case Op::kAppend:
                        if (model.empty()) modelDiscards = discards;
                        ASSERT_TRUE(store.Append(next, discards)) << trace;
                        model.push_back(next++);
                        break;
                    case Op::kTake:
                        ASSERT_EQ(store.Take(got), !model.empty()) << trace;
                        if (!model.empty()) {
                            EXPECT_EQ(got, model.front()) << trace;
                            model.pop_front();
                        }
                        break;
                    case Op::kFirst:
                    case Op::kLast: {
                        // An empty model uses offset 0, as size() - 1 would wrap round.
                        const size_t offset = op == Op::kFirst || model.empty() ? 0 : model.size() - 1;
                        ASSERT_EQ(store.At(offset, got), !model.empty()) << trace;
                        if (!model.empty()) {
                            EXPECT_EQ(got, model[offset]) << trace;
                        }
                        EXPECT_FALSE(store.At(model.size(), got)) << trace;
                        break;
                    }
                    case Op::kDiscard: break;
                }
                EXPECT_EQ(store.Count(), model.size()) << trace;
            }
            // Counts up with choice[0] as the lowest digit: {4, 0} becomes {0, 1}. When the last
            // digit wraps too, this length is done.
            size_t at = 0;
            while (at < length && ++choice[at] == std::size(kOps)) choice[at++] = 0;
            if (at == length) break;
        }
    }
}

// Full after reads from its front: the bytes move down to make room, and one more than
// the capacity is refused without losing any.
TEST(LookAheadStore, HoldsItsCapacityAfterTakesFromTheFront) {
    LookAheadStore store;
    uint8_t next = 0;
    for (size_t i = 0; i < LookAheadStore::kCapacity; ++i) ASSERT_TRUE(store.Append(next++, 0));
    EXPECT_FALSE(store.Append(0xEE, 0));
    uint8_t got = 0;
    for (uint8_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(store.Take(got));
        EXPECT_EQ(got, i);
    }
    for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(store.Append(next++, 0));
    EXPECT_FALSE(store.Append(0xEE, 0));
    for (size_t offset = 0; offset < LookAheadStore::kCapacity; ++offset) {
        ASSERT_TRUE(store.At(offset, got));
        // The cast wraps like the uint8_t counter, so the check holds for a capacity above 256 as
        // well.
        EXPECT_EQ(got, static_cast<uint8_t>(10 + offset));
    }
    for (size_t i = 0; i < LookAheadStore::kCapacity; ++i) {
        ASSERT_TRUE(store.Take(got));
        EXPECT_EQ(got, static_cast<uint8_t>(10 + i));
    }
    EXPECT_FALSE(store.Take(got));
}

}  // namespace look_ahead_test
