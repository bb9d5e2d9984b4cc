/*
 * Looks up a set of API functions by name in a loaded library and calls each with an object
 * pointer whose bits are all ones. Functions that return an error code must give
 * EErrorInvalidHandle, and lookups must give null or zero. A library that followed such a pointer
 * would normally crash the test process, so reaching the end is part of the check.
 */
#pragma once

// The checks both device libraries share: all-ones object pointers
// (transactions, descriptors, descriptor lists) are refused like all-ones
// handles, never followed.

#include <gtest/gtest.h>

#include <cstdint>

#include "support/flat_library.h"
#include "tplx/tplx_api.h"
#include "tplx/tplx_descriptor.h"

namespace orvane::test {

// The result isn't null, so it gets past a plain null check. It may be passed on and compared but
// not dereferenced.
template <typename T>
T* AllOnes() {
    return reinterpret_cast<T*>(~uintptr_t{0});
}

// Declares a local pointer named after the API function, so the calls below go to the given
// library and not to a linked one. The :: is needed because the new local name is already in scope
// inside its own initializer.
#define ORVANE_BIND(lib, name) auto* name = (lib).Get<decltype(::name)>(#name)

inline void ExpectAllOnesObjectsRefused(const FlatLibrary& lib) {
    ORVANE_BIND(lib, Tplx_RmiTransactionRead2);
    ORVANE_BIND(lib, Tplx_RmiTransactionRead);
    ORVANE_BIND(lib, Tplx_RmiTransactionWrite2);
    ORVANE_BIND(lib, Tplx_RmiTransactionWrite);
    ORVANE_BIND(lib, Tplx_RmiTransactionWaitOn);
    ORVANE_BIND(lib, Tplx_RmiTransactionSetWaitOnTimeout);
    ORVANE_BIND(lib, Tplx_RmiTransactionExecute);
    ORVANE_BIND(lib, Tplx_RmiTransactionDelete);
    ORVANE_BIND(lib, Tplx_CreateByDescriptor);
    ORVANE_BIND(lib, TplxController_ListDestroy);
    ORVANE_BIND(lib, TplxControllerDescriptorList_Destroy);
    ORVANE_BIND(lib, TplxControllerDescriptorList_GetItem);
    ORVANE_BIND(lib, TplxControllerDescriptorList_GetCount);
    ORVANE_BIND(lib, TplxControllerDescriptorList_Populate);
    ORVANE_BIND(lib, TplxControllerDescriptor_GetValueAsUint);
    ORVANE_BIND(lib, TplxControllerDescriptor_GetValueAsString);

    auto* transaction = AllOnes<ITplxRmiTransaction>();
    // The buffer is real and matches the length of 4, leaving the transaction as the bad argument
    // in the calls below.
    uint8_t data[4] = {};
    EXPECT_EQ(Tplx_RmiTransactionRead2(transaction, data, 4, 0x10, 0), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionRead(transaction, data, 4, 0x10, 0), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionWrite2(transaction, data, 4, 0x10, 0), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionWrite(transaction, data, 4, 0x10, 0), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionWaitOn(transaction, true), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionSetWaitOnTimeout(transaction, 10), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), EErrorInvalidHandle);
    // No result is checked here, nor for ListDestroy and Populate below; what counts is that the
    // call returns.
    Tplx_RmiTransactionDelete(TPLX_INVALID_HANDLE, transaction);

    TplxHandle h = nullptr;
    EXPECT_EQ(Tplx_CreateByDescriptor(AllOnes<TplxControllerDescriptor>(), &h), EErrorInvalidHandle);
    TplxController_ListDestroy(AllOnes<TplxControllerDescriptor>());
    auto* list = AllOnes<ITplxControllerDescriptorList>();
    EXPECT_EQ(TplxControllerDescriptorList_Destroy(list), EErrorInvalidHandle);
    // These two have no error code to return, so a refusal looks like an empty list: no item and a
    // count of 0.
    EXPECT_EQ(TplxControllerDescriptorList_GetItem(list, 0), nullptr);
    EXPECT_EQ(TplxControllerDescriptorList_GetCount(list), 0u);
    TplxControllerDescriptorList_Populate(list);
    auto* descriptor = AllOnes<ITplxControllerDescriptor>();
    // Both outputs have valid addresses, so the error can't be blamed on them.
    uint32_t value = 0;
    const char* text = nullptr;
    EXPECT_EQ(TplxControllerDescriptor_GetValueAsUint(descriptor, 0, &value), EErrorInvalidHandle);
    EXPECT_EQ(TplxControllerDescriptor_GetValueAsString(descriptor, 0, &text), EErrorInvalidHandle);
}

}  // namespace orvane::test
