#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tplx/tplx_descriptor.h"
#include "tplxapi/enum/controller_descriptor.h"

// One descriptor seen through its interface. The record belongs to the list.
class CTplxControllerDescriptorInterfaceImpl final : public ITplxControllerDescriptor {
  public:
    explicit CTplxControllerDescriptorInterfaceImpl(TplxControllerDescriptor* record) : record_(record) {}

    EError GetValue(int32_t key, uint32_t* value) override;
    EError GetValue(int32_t key, int32_t* value) override;
    EError GetValue(int32_t key, const char** value) override;
    EError GetValue(int32_t key, uintptr_t* value) override;

    TplxControllerDescriptor* Record() const { return record_; }

  private:
    TplxControllerDescriptor* record_;
};

// The record behind a descriptor interface of this library, or null for any
// other object.
TplxControllerDescriptor* DescriptorRecordOf(ITplxControllerDescriptor* descriptor);

class CTplxControllerList;

// One transport's enumeration: appends a record per bridge found (numbered from
// the count already in the list). One that cannot run adds nothing.
class IBridgeEnumerator {
  public:
    virtual ~IBridgeEnumerator() = default;
    virtual void EnumerateDevices(CTplxControllerList& list) = 0;
};

// The enumerators Populate runs, in order (WinUSB, kernel driver, FTDI as they
// come). Returns the previous set so tests can put it back.
std::vector<std::shared_ptr<IBridgeEnumerator>> SetBridgeEnumerators(
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators);

class CTplxControllerList final : public ITplxControllerDescriptorList {
  public:
    CTplxControllerList() = default;
    ~CTplxControllerList() override;
    CTplxControllerList(const CTplxControllerList&) = delete;
    CTplxControllerList& operator=(const CTplxControllerList&) = delete;

    ITplxControllerDescriptor* GetItem(int32_t index) override;
    ITplxControllerDescriptor* GetItem(uint32_t index) override;
    uint32_t GetCount() override;
    void Populate() override;

    // Appends a fresh record for an enumerator to fill. Interfaces point into
    // the record storage, so once they are built this refuses (null) rather
    // than leave them dangling.
    TplxControllerDescriptor* AddDescriptor();
    TplxControllerDescriptor* GetRecord(uint32_t index);
    uint32_t RecordCount() const { return static_cast<uint32_t>(records_.size()); }

  private:
    void Clear();
    void BuildInterfaces();

    std::vector<TplxControllerDescriptor> records_;
    std::vector<std::unique_ptr<CTplxControllerDescriptorInterfaceImpl>> interfaces_;
    bool interfacesBuilt_ = false;
};

// The core of TplxController_ListCreate: a fresh enumeration copied into one
// block that owns its records and texts. Nothing unless both outs are given.
void ControllerListCreate(TplxControllerDescriptor** records, uint32_t* count);
// Releases such a block with its texts; null is ignored.
void ControllerListDestroy(TplxControllerDescriptor* records);
