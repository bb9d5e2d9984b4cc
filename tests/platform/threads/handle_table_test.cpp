// Objects a handle owns (its transactions): a call on one is a call inside the
// handle, so the handle's retirement waits for it and then forgets the object.
#include "platform/threads/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace handle_table_test {

int g_handle;
int g_other;
int g_object;

TEST(HandleTableOwned, CallOnAnObjectIsACallInsideItsOwner) {
    platform::HandleTable table;
    table.Register(&g_handle);
    ASSERT_TRUE(table.RegisterOwned(&g_object, &g_handle));
    std::atomic<bool> retired{false};
    std::thread retiring;
    {
        const platform::OwnedUse<int> use(table, &g_object);
        ASSERT_TRUE(use);
        retiring = std::thread([&] {
            table.Retire(&g_handle, nullptr);
            retired = true;
        });
        // Once the owner is retiring no call gets in, on it or on its objects.
        while (table.Enter(&g_handle)) table.Leave(&g_handle);
        EXPECT_FALSE(platform::OwnedUse<int>(table, &g_object));
        EXPECT_FALSE(retired);
    }
    retiring.join();
    EXPECT_TRUE(retired);
    // Forgotten with its owner: refused, even when the address is a handle again.
    table.Register(&g_handle);
    EXPECT_FALSE(platform::OwnedUse<int>(table, &g_object));
    EXPECT_FALSE(platform::OwnedUse<int>(table, &g_handle));
    table.Retire(&g_handle, nullptr);
}

TEST(HandleTableOwned, RetireOwnedWaitsForItsCallsAndOnlyForItsOwner) {
    platform::HandleTable table;
    table.Register(&g_handle);
    table.Register(&g_other);
    ASSERT_TRUE(table.RegisterOwned(&g_object, &g_handle));
    table.RetireOwned(&g_object, &g_other);  // not the other handle's: kept
    std::atomic<bool> forgotten{false};
    std::thread retiring;
    {
        const platform::OwnedUse<int> use(table, &g_object);
        ASSERT_TRUE(use);
        retiring = std::thread([&] {
            table.RetireOwned(&g_object, &g_handle);
            forgotten = true;
        });
        while (platform::OwnedUse<int>(table, &g_object)) std::this_thread::yield();
        EXPECT_FALSE(forgotten);
    }
    retiring.join();
    EXPECT_FALSE(platform::OwnedUse<int>(table, &g_object));
    // The owner lives on.
    EXPECT_TRUE(table.Enter(&g_handle));
    table.Leave(&g_handle);
    table.Retire(&g_handle, nullptr);
    table.Retire(&g_other, nullptr);
}

}  // namespace handle_table_test
