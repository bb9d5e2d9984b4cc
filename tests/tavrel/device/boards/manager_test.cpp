/*
 * Tests the manager that lists controllers, creates boards for them, reports library versions and
 * forwards plug events, all against the fake library. The fake's serial number list decides what
 * counts as present, and events are fired by calling the listener the manager registered.
 */
#include "tavrel/device/boards/hbx_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/fake_library.h"
#include "tavrel/device/result.h"

namespace manager_test {

using tavreltest::Fake;

// A global because the listener is a plain function without a context of its own; the test that
// uses it clears it first.
std::vector<std::string> heard;

void Listener(IHbxDescriptor* descriptor, int32_t event) {
    heard.push_back(std::string(descriptor->GetSerialNumber()) + ":" + std::to_string(event) + ":" +
                    std::to_string(descriptor->GetConnectionType()));
}

TEST(ManagerTest, ListsCountsAndFillsDescriptors) {
    auto wrapper = tavreltest::MakeFakeWrapper();
    Fake().serialNumbers = {"A1", "B2", "C3"};
    Shared::HbxManager manager(wrapper.get());
    EXPECT_EQ(manager.GetHbxCount(), 3);
    // The library allocates the list, so even a mere count must hand it back once.
    EXPECT_EQ(Fake().Count("TplxController_ListDestroy"), 1u);

    Shared::HbxDescriptor d[3];
    IHbxDescriptor* all[3] = {&d[0], &d[1], &d[2]};
    EXPECT_EQ(manager.GetDescriptors(all, 3), 0);
    EXPECT_STREQ(d[2].GetSerialNumber(), "C3");
    EXPECT_EQ(d[0].GetConnectionType(), 1);

    // Fewer asked than listed: those there are are filled, and the mismatch told.
    Shared::HbxDescriptor two[2];
    IHbxDescriptor* some[2] = {&two[0], &two[1]};
    EXPECT_EQ(manager.GetDescriptors(some, 2), kTavrelControllerCountMismatch);
    EXPECT_STREQ(two[1].GetSerialNumber(), "B2");
    // With a count that does not match, a null array is reported and not written to.
    EXPECT_EQ(manager.GetDescriptors(nullptr, 4), kTavrelControllerCountMismatch);

    // Without a library the manager acts as if nothing were connected: zero asked for is a match,
    // three is not.
    Shared::HbxManager none(nullptr);
    EXPECT_EQ(none.GetHbxCount(), 0);
    EXPECT_EQ(none.GetDescriptors(nullptr, 0), 0);
    EXPECT_EQ(none.GetDescriptors(all, 3), kTavrelControllerCountMismatch);
}

TEST(ManagerTest, CreatesBoardsOnlyForListedDescriptors) {
    auto wrapper = tavreltest::MakeFakeWrapper();
    Shared::HbxManager manager(wrapper.get());
    Shared::HIDUSBProtocol protocol;
    Shared::HbxDescriptor fresh;
    // An empty serial number is not in the list, so there is no board; a null descriptor gives the
    // same answer.
    EXPECT_EQ(manager.CreateHbx(&fresh, &protocol), nullptr);
    EXPECT_EQ(manager.CreateHbx(nullptr, &protocol), nullptr);
    fresh.SetConnectionType(1);
    fresh.SetSerialNumber("S1");
    IHbx* board = manager.CreateHbx(&fresh, &protocol);
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->GetDescriptor()->Equals(&fresh));
    // The board keeps a copy of the descriptor, so the caller's may change or go away.
    EXPECT_NE(board->GetDescriptor(), &fresh);
    // The board came out as a bare pointer and has to be returned to the manager.
    manager.DestroyHbx(board);
}

TEST(ManagerTest, LibraryNameVersionAndListener) {
    auto wrapper = tavreltest::MakeFakeWrapper();
    heard.clear();
    {
        Shared::HbxManager manager(wrapper.get());
        EXPECT_EQ(manager.GetLibraryName(1), "TplxApi.dll");
        EXPECT_EQ(manager.GetLibraryName(0), "");
        uint32_t v[3] = {};
        EXPECT_EQ(manager.GetDllVersion(1, &v[0], &v[1], &v[2]), 0);
        EXPECT_EQ(v[2], 3u);
        EXPECT_EQ(manager.GetDllVersion(2, &v[0], &v[1], &v[2]), kTavrelUnknownLibraryKind);

        manager.RegisterListener(&Listener);
        ASSERT_NE(Fake().listener, nullptr);
        // The connection type stays 0 here, yet the listener hears 1, so the manager fills that in
        // itself.
        TplxControllerDescriptor record{};
        char serial[] = "Z9";
        record.SerialNumber = serial;
        Fake().listener(Fake().listenerContext, 2, &record);
        // An event without a record still arrives, with an empty serial number.
        Fake().listener(Fake().listenerContext, 3, nullptr);
        EXPECT_EQ(heard, (std::vector<std::string>{"Z9:2:1", ":3:1"}));
        manager.UnregisterListener(nullptr);  // not the kept one: nothing happens
        EXPECT_NE(Fake().listener, nullptr);
    }
    // The manager's end unregisters the kept listener.
    EXPECT_EQ(Fake().listener, nullptr);
}

}  // namespace
