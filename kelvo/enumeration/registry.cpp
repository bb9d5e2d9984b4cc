/*
 * Tracks the descriptor lists and record arrays given to callers, so that a pointer coming back is
 * looked up by address before anything is freed. A map owns the lists, while a set holds the
 * addresses of the malloc blocks used as arrays; each has its own mutex. CreateDescriptorArray
 * fills its block from a local list that never enters the map. Both registries are created on
 * first use and never deleted.
 */
#include "kelvo/enumeration/registry.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kelvo/enumeration/descriptor.h"

namespace kelvo {

namespace {

// The key is the interface pointer callers hold and the value owns the object. Lookups compare
// addresses and do not dereference the key.
struct ListRegistry {
    std::mutex lock;
    std::map<const ITplxControllerDescriptorList*, std::unique_ptr<CHIDTplxDeviceDescriptorList>> lists;
};

ListRegistry& Registry() {
    static ListRegistry* registry = new ListRegistry;  // outlives every static user
    return *registry;
}

// The arrays handed out and not yet released. A release looks the pointer up
// here, never into the memory in front of it, so a stale or foreign pointer
// is ignored safely.
struct ArrayRegistry {
    std::mutex lock;
    std::set<const TplxControllerDescriptor*> live;
};

ArrayRegistry& Arrays() {
    static ArrayRegistry* arrays = new ArrayRegistry;  // outlives every static user
    return *arrays;
}

struct RecordTexts {
    std::string typeName;
    std::string serialNumber;
    std::string devicePath;
};

}  // namespace

EError CreateRegisteredDescriptorList(ITplxControllerDescriptorList** list) {
    if (list == nullptr) return EErrorInvalidParameter;
    auto made = std::make_unique<CHIDTplxDeviceDescriptorList>();
    // Done before the list is registered, so the registry lock is not held while devices are
    // searched and no other thread sees a half-filled list.
    made->Populate();
    // Taken before the move below, which leaves made empty.
    CHIDTplxDeviceDescriptorList* raw = made.get();
    {
        ListRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        registry.lists.emplace(raw, std::move(made));
    }
    *list = raw;
    return ESuccess;
}

EError DestroyRegisteredDescriptorList(ITplxControllerDescriptorList* list) {
    std::unique_ptr<CHIDTplxDeviceDescriptorList> doomed;
    {
        ListRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        auto it = registry.lists.find(list);
        // A second destroy of the same pointer ends here, as does one for a pointer never
        // registered.
        if (it == registry.lists.end()) return ESuccess;
        doomed = std::move(it->second);
        registry.lists.erase(it);
    }
    // Deleted outside the lock: a list's destructor takes its own locks.
    return ESuccess;
}

// The answer describes the moment of the lookup; nothing here keeps the list registered
// afterwards.
bool IsRegisteredDescriptorList(const ITplxControllerDescriptorList* list) {
    ListRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    return registry.lists.count(list) != 0;
}

void ReleaseRegisteredDescriptorLists() {
    std::map<const ITplxControllerDescriptorList*, std::unique_ptr<CHIDTplxDeviceDescriptorList>> doomed;
    {
        ListRegistry& registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        // The swap empties the registry in one step. The lists are deleted when doomed goes out of
        // scope, after the lock is released. Arrays from CreateDescriptorArray are not touched.
        doomed.swap(registry.lists);
    }
}

// Clears both outputs first and sets them again as the last step, so each early return and a
// failed allocation leave null and 0.
void CreateDescriptorArray(TplxControllerDescriptor** records, uint32_t* count) {
    if (records == nullptr || count == nullptr) return;
    *records = nullptr;
    *count = 0;
    ArrayRegistry& arrays = Arrays();
    // Held to the end, device search included, so creating and releasing arrays happen one at a
    // time.
    std::lock_guard<std::mutex> arrayLock(arrays.lock);
    try {
        CHIDTplxDeviceDescriptorList list;
        list.Populate();
        const uint32_t n = list.GetCount();
        if (n == 0) return;

        // Two passes are needed: the texts are gathered and measured first, because the single
        // block must be allocated at its final size.
        std::vector<RecordTexts> texts(n);
        size_t textBytes = 0;
        for (uint32_t i = 0; i < n; ++i) {
            CHIDTplxDeviceDescriptor* item = list.Item(i);
            const char* text = nullptr;
            // A text that cannot be read stays empty and still gets its terminator in the block,
            // so the record's pointer is never null.
            if (item->GetStringValue(eTplxDescriptorTypeName, &text) == ESuccess) texts[i].typeName = text;
            if (item->GetStringValue(eTplxDescriptorSerialNumber, &text) == ESuccess)
                texts[i].serialNumber = text;
            if (item->GetStringValue(eTplxDescriptorDevicePath, &text) == ESuccess)
                texts[i].devicePath = text;
            // The 3 counts the terminators: texts of 3, 0 and 10 characters take 16 bytes.
            textBytes +=
                texts[i].typeName.size() + texts[i].serialNumber.size() + texts[i].devicePath.size() + 3;
        }
        // One block: the records, then their texts.
        const size_t recordBytes = size_t{n} * sizeof(TplxControllerDescriptor);
        // The records come first because malloc aligns the start of the block for them; the
        // characters behind need no alignment.
        void* memory = std::malloc(recordBytes + textBytes);
        if (memory == nullptr) return;
        auto* block = static_cast<TplxControllerDescriptor*>(memory);
        char* cursor = static_cast<char*>(memory) + recordBytes;
        // Copies one text with its terminator and moves the cursor past it. Three calls per record
        // use exactly the textBytes counted above.
        auto place = [&cursor](const std::string& text) {
            char* start = cursor;
            std::memcpy(cursor, text.c_str(), text.size() + 1);
            cursor += text.size() + 1;
            return start;
        };
        for (uint32_t i = 0; i < n; ++i) {
            CHIDTplxDeviceDescriptor* item = list.Item(i);
            TplxControllerDescriptor& record = block[i];
            uint32_t number = 0;
            // The loop position stands in when the list gives no index; the other numbers fall
            // back to 0.
            record.Index = item->GetIntegerValue(eTplxDescriptorIndex, &number) == ESuccess
                               ? static_cast<int32_t>(number)
                               : static_cast<int32_t>(i);
            record.ConnectionType =
                item->GetConnectionType(eTplxDescriptorConnectionType, &number) == ESuccess
                    ? static_cast<int32_t>(number)
                    : 0;
            record.TypeName = place(texts[i].typeName);
            record.SerialNumber = place(texts[i].serialNumber);
            record.Version = item->GetIntegerValue(eTplxDescriptorVersion, &number) == ESuccess ? number : 0;
            record.LocationId =
                item->GetIntegerValue(eTplxDescriptorLocationId, &number) == ESuccess ? number : 0;
            record.DevicePath = place(texts[i].devicePath);
            record.Port = item->GetIntegerValue(eTplxDescriptorPort, &number) == ESuccess ? number : 0;
            record.UsbProductIdNumber =
                item->GetIntegerValue(eTplxDescriptorUsbProductIdNumber, &number) == ESuccess ? number : 0;
        }
        // Until the insert succeeds nothing owns the block, so it is freed before the exception
        // goes on. A bad_alloc then ends in the outer handler.
        try {
            arrays.live.insert(block);
        } catch (...) {
            std::free(memory);
            throw;
        }
        *records = block;
        *count = n;
    } catch (const std::bad_alloc&) {
        // Out of memory: the caller sees no device.
    }
}

void DestroyDescriptorArray(TplxControllerDescriptor* records) {
    if (records == nullptr) return;
    ArrayRegistry& arrays = Arrays();
    std::lock_guard<std::mutex> arrayLock(arrays.lock);
    // Erasing is check and removal in one, so a second release of the same array finds nothing and
    // returns.
    if (arrays.live.erase(records) == 0) return;
    std::free(records);
}

}  // namespace kelvo
