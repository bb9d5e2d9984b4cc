/*
 * Keeps the listed tests in a vector searched from the front by id; Add asks Contains, and so
 * Find, before appending, which keeps the ids unique.
 */
#include "tavrel/config/test_items.h"

namespace Pellumo::ConfigFile {

std::shared_ptr<TestItem> TestItemList::Find(int32_t id) const {
    for (const auto& item : items_) {
        if (item->Id == id) return item;
    }
    return nullptr;
}

bool TestItemList::Contains(int32_t id) const {
    return Find(id) != nullptr;
}

bool TestItemList::Add(const TestItem& item) {
    if (Contains(item.Id)) return false;
    items_.push_back(std::make_shared<TestItem>(item));
    return true;
}

}  // namespace Pellumo::ConfigFile
