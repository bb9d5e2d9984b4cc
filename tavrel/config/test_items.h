#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Pellumo::ConfigFile {

// How a listed test runs; the test definition file's DefaultSetting gives
// every item its first values.
struct ItemSettings {
    bool DisableInterrupt = true;
    bool DisableCbc = true;
    bool SetNoSleep = true;
    bool ResetAtTheEnd = true;
    bool AskForUserInputs = false;
    int32_t TimeoutSecond = 30;
};

// One test the configuration lists, with its run settings.
struct TestItem : ItemSettings {
    bool Enable = false;
    int32_t Id = 0;  // the test-name table's id
    std::string Name;
};

// The listed tests in file order, at most one per id; items are shared with the test plan.
class TestItemList {
  public:
    bool Contains(int32_t id) const;
    // Appends a copy unless an item of that id is listed; false then.
    bool Add(const TestItem& item);
    // The item of that id, or null.
    std::shared_ptr<TestItem> Find(int32_t id) const;

    const std::vector<std::shared_ptr<TestItem>>& Items() const { return items_; }
    size_t Size() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }

  private:
    std::vector<std::shared_ptr<TestItem>> items_;
};

}  // namespace Pellumo::ConfigFile
