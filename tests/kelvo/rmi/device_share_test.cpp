#include "kelvo/rmi/device_share.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/kelvo/fake_hid_module.h"
#include "kelvo/hid/backend.h"
#include "kelvo/hid/report.h"

// One device's share: what its objects find when they join and leave, and
// which connection feeds its read-data reports.
namespace device_share_test {

using kelvo::CAsyncHIDReader;
using kelvo::CHIDConnection;
using kelvo::DeviceShare;
using kelvo::EHidStatus;
using kelvo::HidReport;
using kelvo::OwedReports;
using kelvotest::FakeHidBackend;

constexpr uint32_t kPerReport = 62;

std::string UniqueDevice(const char* name) {
    static int counter = 0;
    return std::string("share-test-") + name + "-" + std::to_string(++counter);
}

// A whole read-data report carrying `count` bytes.
OwedReports::Arrival Whole(uint32_t count) {
    static const std::vector<uint8_t> data(kPerReport, 0x11);
    OwedReports::Arrival arrival;
    arrival.whole = true;
    arrival.count = count;
    arrival.data = std::span<const uint8_t>(data).first(count);
    return arrival;
}

TEST(DeviceShare, ObjectsOnOneDeviceShareOneLedgerAndTheLastLeavesItForTheNext) {
    const std::string device = UniqueDevice("ledger");
    const size_t before = DeviceShare::Entries();
    std::shared_ptr<DeviceShare> first = DeviceShare::Join(device);
    std::shared_ptr<DeviceShare> second = DeviceShare::Join(device);
    std::shared_ptr<DeviceShare> other = DeviceShare::Join(device + "-other");
    ASSERT_EQ(first, second);
    ASSERT_NE(first, other);
    DeviceShare* shared = first.get();
    // The first's read gives up: its answer is owed to both.
    first->Owed().Resize(kPerReport);
    first->Owed().Sent({0x40, 8}, 1);
    DeviceShare::Leave(first);
    EXPECT_FALSE(second->Owed().InStep());
    // The last one goes out of step: the ledger waits for the next object.
    DeviceShare::Leave(second);
    std::shared_ptr<DeviceShare> next = DeviceShare::Join(device);
    EXPECT_EQ(next.get(), shared);
    EXPECT_FALSE(next->Owed().InStep());
    // A ledger in step goes with its last user.
    next->Owed().Arrived(Whole(8));
    ASSERT_TRUE(next->Owed().InStep());
    DeviceShare::Leave(next);
    std::shared_ptr<DeviceShare> fresh = DeviceShare::Join(device);
    EXPECT_TRUE(fresh->Owed().InStep());
    DeviceShare::Leave(fresh);
    DeviceShare::Leave(other);
    EXPECT_EQ(DeviceShare::Entries(), before);
}

TEST(DeviceShare, AnObjectInStepLeavesNothingForAnotherStillOutOfStep) {
    // Two objects: the one in step going must not take away what is owed.
    const std::string device = UniqueDevice("instep");
    std::shared_ptr<DeviceShare> a = DeviceShare::Join(device);
    std::shared_ptr<DeviceShare> b = DeviceShare::Join(device);
    a->Owed().Resize(kPerReport);
    a->Owed().Sent({0x40, 8}, 1);
    DeviceShare::Leave(b);
    std::shared_ptr<DeviceShare> c = DeviceShare::Join(device);
    EXPECT_FALSE(c->Owed().InStep());
    DeviceShare::Leave(a);
    DeviceShare::Leave(c);
    std::shared_ptr<DeviceShare> d = DeviceShare::Join(device);
    EXPECT_FALSE(d->Owed().InStep());
    d->Owed().Reset(0);
    DeviceShare::Leave(d);
}

// Every sequence of up to six steps of objects joining and leaving one device,
// a read's request going out and an answer coming: whatever object sent what
// is owed and whenever it went, every object on the device, and the next one
// joined after all went, finds the ledger out of step exactly while a request
// is unanswered; the entry goes only with its last user in step.
TEST(DeviceShare, WhatIsOwedOutlivesEveryObjectThatAskedIt) {
    enum class Step { kJoin, kLeave, kSend, kAnswer };
    constexpr Step kSteps[] = {Step::kJoin, Step::kLeave, Step::kSend, Step::kAnswer};
    const char* const kNames[] = {"join", "leave", "send", "answer"};
    std::vector<Step> sequence;
    auto check = [&] {
        const std::string device = UniqueDevice("owed");
        const size_t before = DeviceShare::Entries();
        std::vector<std::shared_ptr<DeviceShare>> objects;
        uint32_t unanswered = 0;
        uint64_t read = 0;
        std::string done;
        for (Step step : sequence) {
            done += std::string(kNames[static_cast<int>(step)]) + " ";
            switch (step) {
                case Step::kJoin:
                    objects.push_back(DeviceShare::Join(device));
                    if (objects.size() == 1 && objects.back()->Owed().PerReport() == 0)
                        objects.back()->Owed().Resize(kPerReport);
                    break;
                case Step::kLeave:
                    if (objects.empty()) continue;
                    DeviceShare::Leave(objects.front());
                    objects.erase(objects.begin());
                    break;
                case Step::kSend:
                    if (objects.empty()) continue;
                    objects.back()->Owed().Sent({0x40, 8}, ++read);
                    ++unanswered;
                    break;
                case Step::kAnswer:
                    if (objects.empty()) continue;
                    objects.back()->Owed().Arrived(Whole(8));
                    if (unanswered > 0) --unanswered;
                    break;
            }
            for (const std::shared_ptr<DeviceShare>& object : objects) {
                ASSERT_EQ(object.get(), objects.front().get()) << done;
                ASSERT_EQ(object->Owed().InStep(), unanswered == 0) << done;
            }
            ASSERT_EQ(DeviceShare::Entries() - before, objects.empty() && unanswered == 0 ? 0u : 1u) << done;
        }
        // The next object after every one went.
        std::shared_ptr<DeviceShare> next = DeviceShare::Join(device);
        EXPECT_EQ(next->Owed().InStep(), unanswered == 0) << done;
        for (std::shared_ptr<DeviceShare>& object : objects) DeviceShare::Leave(object);
        next->Owed().Reset(0);
        DeviceShare::Leave(next);
        EXPECT_EQ(DeviceShare::Entries(), before) << done;
    };
    std::function<void()> grow = [&] {
        if (!sequence.empty()) check();
        if (sequence.size() == 6 || ::testing::Test::HasFatalFailure()) return;
        for (Step step : kSteps) {
            sequence.push_back(step);
            grow();
            sequence.pop_back();
        }
    };
    grow();
}

class FeedFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = std::make_shared<FakeHidBackend>();
        kelvo::SetHidBackendForTesting(backend_);
        module_ = backend_->AddModule(kelvotest::UniqueDevicePath("feed"));
    }
    void TearDown() override { kelvo::SetHidBackendForTesting(nullptr); }

    std::unique_ptr<CHIDConnection> Connect() {
        auto connection = std::make_unique<CHIDConnection>();
        EXPECT_EQ(connection->Open(module_->Path(), false, 1000), EHidStatus::kSuccess);
        return connection;
    }
    std::vector<uint8_t> DataReport(uint8_t value) {
        return {kelvo::kReadDataReportId, 1, value};
    }

    std::shared_ptr<FakeHidBackend> backend_;
    std::shared_ptr<kelvotest::FakeHidModule> module_;
};

TEST_F(FeedFixture, TheFirstConnectionFeedsAndGoesOnFeedingWhileOthersStayOpen) {
    std::shared_ptr<DeviceShare> share = DeviceShare::Join(UniqueDevice("feed"));
    EXPECT_EQ(share->Reports(), nullptr);
    std::unique_ptr<CHIDConnection> first = Connect();
    auto reader = std::make_unique<CAsyncHIDReader>(first.get());
    ASSERT_EQ(reader->AddChannel(share->Opening(first.get())), EHidStatus::kSuccess);
    ASSERT_EQ(reader->Start(), EHidStatus::kSuccess);
    ASSERT_NE(share->Reports(), nullptr);
    // A second connection's copies are dropped: its channel is not the share's.
    std::unique_ptr<CHIDConnection> second = Connect();
    EXPECT_NE(share->Opening(second.get()), share->Reports());

    module_->SendInput(DataReport(1));
    HidReport report;
    ASSERT_TRUE(share->Reports()->Take(&report, 2000));
    EXPECT_EQ(report[2], 1);

    // The first's object lets its connection go: the share keeps it reading.
    CHIDConnection* raw = first.get();
    share->Closing(raw, std::move(reader), std::move(first));
    ASSERT_NE(share->Reports(), nullptr);
    module_->SendInput(DataReport(2));
    ASSERT_TRUE(share->Reports()->Take(&report, 2000));
    EXPECT_EQ(report[2], 2);

    // The last one goes: no feed, and nothing keeps the device open.
    raw = second.get();
    share->Closing(raw, nullptr, std::move(second));
    EXPECT_EQ(share->Reports(), nullptr);
    DeviceShare::Leave(share);
}

TEST_F(FeedFixture, ACancelledTakeEndsWithoutEndingTheOthers) {
    std::shared_ptr<DeviceShare> share = DeviceShare::Join(UniqueDevice("cancel"));
    std::unique_ptr<CHIDConnection> connection = Connect();
    auto reader = std::make_unique<CAsyncHIDReader>(connection.get());
    ASSERT_EQ(reader->AddChannel(share->Opening(connection.get())), EHidStatus::kSuccess);
    ASSERT_EQ(reader->Start(), EHidStatus::kSuccess);
    std::atomic<bool> cancelled{true};
    HidReport report;
    EXPECT_FALSE(share->Reports()->Take(&report, 0xFFFFFFFFu, nullptr, &cancelled));
    module_->SendInput(DataReport(3));
    std::atomic<bool> going{false};
    ASSERT_TRUE(share->Reports()->Take(&report, 2000, nullptr, &going));
    EXPECT_EQ(report[2], 3);
    CHIDConnection* raw = connection.get();
    share->Closing(raw, std::move(reader), std::move(connection));
    DeviceShare::Leave(share);
}

// The feeding connection's object lets it go while another stays, and the kept
// feed's reading thread cannot start: the connection is kept all the same, so
// what the module sent meanwhile reaches the next read, which starts it again;
// and a connection opened while it still cannot start takes the feed over.
TEST_F(FeedFixture, AKeptFeedWhoseThreadCannotStartIsStartedAgainByTheNextRead) {
    for (const bool thirdOpens : {false, true}) {
        SCOPED_TRACE(thirdOpens ? "a third connection opens" : "the next read");
        std::shared_ptr<DeviceShare> share = DeviceShare::Join(UniqueDevice("kept-start"));
        std::unique_ptr<CHIDConnection> first = Connect();
        auto reader = std::make_unique<CAsyncHIDReader>(first.get());
        ASSERT_EQ(reader->AddChannel(share->Opening(first.get())), EHidStatus::kSuccess);
        ASSERT_EQ(reader->Start(), EHidStatus::kSuccess);
        std::unique_ptr<CHIDConnection> second = Connect();
        share->Opening(second.get());

        DeviceShare::FailFeedStartsForTesting(2);
        CHIDConnection* raw = first.get();
        share->Closing(raw, std::move(reader), std::move(first));
        module_->SendInput(DataReport(4));
        // Still no thread: no feed to read from (rather than a wait for nothing).
        EXPECT_EQ(share->Reports(), nullptr);
        HidReport report;
        std::unique_ptr<CHIDConnection> third;
        std::unique_ptr<CAsyncHIDReader> thirdReader;
        if (thirdOpens) {
            third = Connect();
            thirdReader = std::make_unique<CAsyncHIDReader>(third.get());
            ASSERT_EQ(thirdReader->AddChannel(share->Opening(third.get())), EHidStatus::kSuccess);
            ASSERT_EQ(thirdReader->Start(), EHidStatus::kSuccess);
            // It feeds. (This module keeps one queue for all its connections,
            // so what waited there comes to it too.)
            module_->SendInput(DataReport(5));
            ASSERT_NE(share->Reports(), nullptr);
            for (const uint8_t value : {4, 5}) {
                ASSERT_TRUE(share->Reports()->Take(&report, 2000));
                EXPECT_EQ(report[2], value);
            }
        } else {
            ASSERT_NE(share->Reports(), nullptr);
            ASSERT_TRUE(share->Reports()->Take(&report, 2000));
            EXPECT_EQ(report[2], 4);
        }
        EXPECT_FALSE(share->Reports()->Take(&report, 50)) << "a report heard twice";
        DeviceShare::FailFeedStartsForTesting(0);
        if (third != nullptr) {
            raw = third.get();
            share->Closing(raw, std::move(thirdReader), std::move(third));
        }
        raw = second.get();
        share->Closing(raw, nullptr, std::move(second));
        EXPECT_EQ(share->Reports(), nullptr);
        DeviceShare::Leave(share);
    }
}

}  // namespace device_share_test
