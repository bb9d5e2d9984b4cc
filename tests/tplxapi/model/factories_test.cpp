/*
 * Checks the factory functions that turn numeric kinds and types into transactions, protocols and
 * targets, and the unconfigured transaction they hand out for a kind they cannot serve.
 * Registrations are shared by the whole process: a registered maker takes over its number until
 * null is registered for it. The tests that register one therefore put null back at their end, or
 * later tests would get the fake. The trace flags are shared in the same way, and the
 * UnconfiguredTransaction fixture clears them after each of its tests.
 */
#include "tplxapi/model/factories.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/debug_capture.h"
#include "tplx/tplx_asic_debug.h"
#include "tplx/tplx_object_model.h"
#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/model/transaction_container_unconfigured.h"
#include "tplxapi/diagnostics/trace.h"

namespace factories_test {

// A stand-in for a protocol class that registers itself; the factory only
// passes its face through, so the test hands it over as an opaque pointer.
class FakeProtocol {
  public:
    // Keeps the arguments so that a test can check what the factory passed to the maker.
    FakeProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeout)
        : engine(engine), target(target), timeout(timeout) {}
    CAPI* engine;
    ITplxTarget* target;
    uint32_t timeout;
};

// FakeProtocol does not derive from ITplxProtocol, so the result must not be called or deleted
// through that face. Cast it back to FakeProtocol first, as ProtocolsByType does.
ITplxProtocol* MakeFakeProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeout) {
    return reinterpret_cast<ITplxProtocol*>(new FakeProtocol(engine, target, timeout));
}
// Plays a maker that runs out of memory, which MakeProtocol must report as EErrorNotEnoughMem.
ITplxProtocol* NoProtocolMemory(CAPI*, ITplxTarget*, uint32_t) {
    return nullptr;
}

// A class for a bus kind that registers itself, as the SMBus and HID classes will.
class FakeKindTransaction final : public CTplxRmiTransaction {
  public:
    // The member is a copy, so the arguments can still be read after the factory call that
    // supplied them has returned.
    FakeKindTransaction(CAPI* engine, const EngineTransactionArgs& args)
        : CTplxRmiTransaction(engine), args(args) {}
    EngineTransactionArgs args;
};

RmiTransactionPtr MakeFakeKind(CAPI* engine, const EngineTransactionArgs& args) {
    return NewRmiTransaction<FakeKindTransaction>(engine, args);
}

// Ignores both arguments. The unconfigured transaction serves here because it implements the RMI4
// face as well as the engine's.
ITplxRmi4Transaction* MakeUnconfiguredRmi4(ITplxRmi4Protocol*, uint32_t) {
    return new CTplxTargetUnconfiguredTransaction();
}

TEST(Factories, EngineTransactionsOfEveryKind) {
    struct Case {
        uint32_t kind;
        bool unconfigured;
        bool plainRmi;
    };
    // Kind 1 has a class of its own (the SMBus transaction tests cover it), and so has kind 12
    // (HID over I2C). A kind without one answers errors: it never sends another kind's lines.
    const Case cases[] = {{0, true, false},   {2, false, true},   {3, false, true},  {4, false, true},
                          {11, false, true},  {12, false, false}, {99, true, false}, {5, true, false}};
    // An unknown kind is no creation failure: kinds 5 and 99 also return ESuccess with a
    // container, and the error shows only when the transaction inside is used. Kind 12 has both
    // flags false because its class is neither the unconfigured one nor derived from
    // CTplxRmiTransaction.
    for (const Case& c : cases) {
        TransactionContainerPtr container;
        ASSERT_EQ(MakeEngineTransaction(&container, c.kind, nullptr), ESuccess) << c.kind;
        ASSERT_NE(container, nullptr);
        ITplxRmiTransaction* inner = container->Inner();
        EXPECT_EQ(dynamic_cast<CTplxTargetUnconfiguredTransaction*>(inner) != nullptr, c.unconfigured)
            << c.kind;
        EXPECT_EQ(dynamic_cast<CTplxRmiTransaction*>(inner) != nullptr, c.plainRmi) << c.kind;
        if (c.kind == 12) {
            EXPECT_NE(dynamic_cast<CTplxStreamBasedHidTransaction*>(inner), nullptr);
        }
        if (c.unconfigured) {
            uint8_t byte = 0;
            EXPECT_NE(inner->Read2(&byte, 1, 0x10, 0xFFFF), ESuccess) << c.kind;
        }
    }
}

TEST(Factories, EngineTransactionExSetsUpAndWrapsOnRequest) {
    RmiTransactionPtr plain;
    // Kind 2 for target 4, with default register 0x0030, a 900 ms time-out and no container. The
    // engine is null, which is enough here because the test only queues a read and looks at the
    // command text.
    ASSERT_EQ(MakeEngineTransactionEx(&plain, 2, nullptr, kRmiFlagData8, 4, 0x1111, 0x0030, 900, false),
              ESuccess);
    auto* transaction = dynamic_cast<CTplxRmiTransaction*>(plain.get());
    ASSERT_NE(transaction, nullptr);
    uint8_t data[2];
    // A register of 0xFFFF asks for the default one, so the text has wr=0030, and the length of 2
    // becomes rd=2.
    ASSERT_EQ(transaction->Read2(data, 2, 0xFFFF, 0), ESuccess);
    // The default register is used; the ignored argument is no bus address.
    EXPECT_STREQ(transaction->CommandText(), "target=4 rmi wr=0030 rd=2");

    RmiTransactionPtr wrapped;
    // The last argument asks for the wrapping, so the returned pointer is the container and the
    // real transaction is reached through Inner().
    ASSERT_EQ(MakeEngineTransactionEx(&wrapped, 3, nullptr, 0, 0, 0, 0xFFFF, 900, true), ESuccess);
    auto* container = dynamic_cast<CTplxTransactionContainer*>(wrapped.get());
    ASSERT_NE(container, nullptr);
    EXPECT_NE(dynamic_cast<CTplxRmiTransaction*>(container->Inner()), nullptr);

    RmiTransactionPtr none;
    ASSERT_EQ(MakeEngineTransactionEx(&none, 0, nullptr, 0, 0, 0, 0, 0, false), ESuccess);
    EXPECT_NE(dynamic_cast<CTplxTargetUnconfiguredTransaction*>(none.get()), nullptr);
}

TEST(Factories, RegisteredKindsPlugIn) {
    // Takes over kind 1 from its built-in class until the null registration at the end of this
    // test.
    RegisterEngineTransaction(kTransactionKindSmbus, MakeFakeKind);
    TransactionContainerPtr container;
    ASSERT_EQ(MakeEngineTransaction(&container, 1, nullptr), ESuccess);
    auto* made = dynamic_cast<FakeKindTransaction*>(container->Inner());
    ASSERT_NE(made, nullptr);
    // The short form carries no setup values and says so by this flag; the Ex form below sets it
    // and fills in the fields.
    EXPECT_FALSE(made->args.useSetup);

    RmiTransactionPtr ex;
    ASSERT_EQ(MakeEngineTransactionEx(&ex, 1, nullptr, 0x80000002u, 5, 0, 0x2C, 1000, false), ESuccess);
    auto* madeEx = dynamic_cast<FakeKindTransaction*>(ex.get());
    ASSERT_NE(madeEx, nullptr);
    EXPECT_TRUE(madeEx->args.useSetup);
    EXPECT_EQ(madeEx->args.flags, 0x80000002u);
    EXPECT_EQ(madeEx->args.target, 5);
    EXPECT_EQ(madeEx->args.defaultRegister, 0x2C);
    EXPECT_EQ(madeEx->args.timeoutMs, 1000u);

    // Retarget reaches the registered class too.
    ASSERT_EQ(container->Retarget(1, 2, nullptr, 0, 0, 1000), ESuccess);
    // The first call leaves kind 1 for kind 2 and this one comes back, so the object is looked up
    // again through Inner() instead of being taken from made.
    ASSERT_EQ(container->Retarget(2, 1, nullptr, 0, 0, 1000), ESuccess);
    EXPECT_NE(dynamic_cast<FakeKindTransaction*>(container->Inner()), nullptr);

    // Registering null removes the maker, and the next creation of kind 1 no longer yields the
    // fake.
    RegisterEngineTransaction(kTransactionKindSmbus, nullptr);
    ASSERT_EQ(MakeEngineTransaction(&container, 1, nullptr), ESuccess);
    EXPECT_EQ(dynamic_cast<FakeKindTransaction*>(container->Inner()), nullptr);
}

TEST(Factories, ProtocolsByType) {
    // A marker that is compared but never dereferenced. Being non-null, it tells an output left
    // alone from one set to null: an unknown type leaves it, while a maker that returns null
    // clears it.
    ITplxProtocol* sentinel = reinterpret_cast<ITplxProtocol*>(0x1);
    ITplxProtocol* out = sentinel;
    EXPECT_EQ(MakeProtocol(&out, 4, nullptr, nullptr, 100), EErrorInvalidParameter);
    EXPECT_EQ(out, sentinel);
    // The built-in ASIC debug protocol, until a registration replaces it.
    ASSERT_EQ(MakeProtocol(&out, 200, nullptr, nullptr, 100), ESuccess);
    ASSERT_NE(dynamic_cast<ITplxAsicDebugProtocol*>(out), nullptr);
    EXPECT_EQ(out->GetType(), 200u);
    // The caller owns the protocol. This one is a real ITplxProtocol, so it can be deleted through
    // the face, unlike the fake below.
    delete out;
    out = sentinel;

    RegisterProtocol(kProtocolTypeAsicDebugI2c, MakeFakeProtocol);
    ASSERT_EQ(MakeProtocol(&out, 200, nullptr, nullptr, 100), ESuccess);
    auto* protocol = reinterpret_cast<FakeProtocol*>(out);
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->timeout, 100u);
    // Deleted as the type it was created with, since the face is no base of it.
    delete protocol;

    RegisterProtocol(kProtocolTypeAsicDebugI2c, NoProtocolMemory);
    // Set again so that the null found afterwards must have been written by the failing call.
    out = sentinel;
    EXPECT_EQ(MakeProtocol(&out, 200, nullptr, nullptr, 100), EErrorNotEnoughMem);
    EXPECT_EQ(out, nullptr);
    RegisterProtocol(kProtocolTypeAsicDebugI2c, nullptr);
}

TEST(Factories, Rmi4TransactionsTargetsAndMemoryTransactions) {
    ITplxRmi4Transaction* rmi4 = nullptr;
    // A type nobody registered gives the same code as a maker without memory, whereas MakeProtocol
    // answers an unknown type with EErrorInvalidParameter.
    EXPECT_EQ(MakeRmi4Transaction(&rmi4, 7, nullptr, 100), EErrorNotEnoughMem);
    EXPECT_EQ(rmi4, nullptr);
    RegisterRmi4Transaction(2, MakeUnconfiguredRmi4);
    ASSERT_EQ(MakeRmi4Transaction(&rmi4, 2, nullptr, 100), ESuccess);
    ASSERT_NE(rmi4, nullptr);
    rmi4->Destroy();
    RegisterRmi4Transaction(2, nullptr);

    ITplxTarget* target = nullptr;
    // Neither this nor the memory transaction below needs an engine to be created. The test owns
    // both results and gives them back through Destroy().
    ASSERT_EQ(MakeTarget(&target, nullptr, nullptr, 0, 2000), ESuccess);
    ASSERT_NE(target, nullptr);
    target->Destroy();
    ITplxMemoryTransaction* memory = nullptr;
    ASSERT_EQ(MakeMemoryTransaction(&memory, nullptr, 0, 2000), ESuccess);
    ASSERT_NE(memory, nullptr);
    memory->Destroy();
}

TEST(Factories, WrapInContainer) {
    RmiTransactionPtr none;
    // An empty pointer stays empty; no container is made around nothing.
    WrapInContainer(&none);
    EXPECT_EQ(none, nullptr);
    RmiTransactionPtr transaction = NewRmiTransaction<CTplxRmiTransaction>(nullptr);
    // Noted before the wrapping, because transaction owns the container afterwards. Comparing the
    // addresses shows that the same object was moved inside and not replaced by a new one.
    ITplxRmiTransaction* inner = transaction.get();
    WrapInContainer(&transaction);
    auto* container = dynamic_cast<CTplxTransactionContainer*>(transaction.get());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->Inner(), inner);
}

// ---- the unconfigured transaction ------------------------------------------------

class UnconfiguredTransaction : public ::testing::Test {
  protected:
    // The flags outlive the test, so tracing left on here would add output to later tests.
    void TearDown() override { SetTraceFlagsForTesting(0); }
    CTplxTargetUnconfiguredTransaction transaction_;
};

TEST_F(UnconfiguredTransaction, EngineFaceAnswers68AndTracesTheDataOperations) {
    SetTraceFlagsForTesting(kTraceFailures);
    // The class has two faces that share names such as Begin, Read and Write; the reference
    // settles which set of overloads is called.
    ITplxRmiTransaction& t = transaction_;
    uint8_t data[2];
    struct Case {
        const char* name;
        // Brings codes, counts and pointers to one type. GetData's pointer becomes 0 for null and
        // 1 otherwise.
        std::function<uint32_t()> call;
        uint32_t result;
        const char* traced;  // the operation name in the trace line, or null for none
    };
    // There are three patterns: Setup and Begin fail silently, the other operations fail with a
    // trace line, and the getters return zero or null silently. The numbered variants trace under
    // the plain name, so Read2 and Read3 both appear as "Read".
    const Case cases[] = {
        {"Setup", [&] { return t.Setup(0, 0, 0, 0, 0); }, 68, nullptr},
        {"Begin", [&] { return t.Begin(); }, 68, nullptr},
        {"Read2", [&] { return t.Read2(data, 1, 0, 0); }, 68, "Read"},
        {"Read3", [&] { return t.Read3(data, 1, 0, 0); }, 68, "Read"},
        {"Read", [&] { return t.Read(data, 1, 0, 0); }, 68, "Read"},
        {"Write2", [&] { return t.Write2(data, 1, 0, 0); }, 68, "Write"},
        {"Write3", [&] { return t.Write3(data, 1, 0, 0); }, 68, "Write"},
        {"Write", [&] { return t.Write(data, 1, 0, 0); }, 68, "Write"},
        {"WriteBusAddress", [&] { return t.WriteBusAddress(0x2C); }, 68, "WriteBusAddress"},
        {"Execute", [&] { return t.Execute(); }, 68, "Execute"},
        {"GetBytesRead", [&] { return t.GetBytesRead(0); }, 0, nullptr},
        {"GetData", [&] { return t.GetData(0) == nullptr ? 0u : 1u; }, 0, nullptr},
        {"GetStatusCode", [&] { return t.GetStatusCode(); }, 0, nullptr},
        {"WaitOn", [&] { return t.WaitOn(true); }, 68, "WaitOn"},
        {"SetWaitOnTimeout", [&] { return t.SetWaitOnTimeout(5); }, 68, "SetWaitOnTimeout"},
        {"SetDelay", [&] { return t.SetDelay(5); }, 68, "SetDelay"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one call's trace from satisfying the check of the
        // next.
        testsupport::DebugCapture capture;
        EXPECT_EQ(c.call(), c.result) << c.name;
        const std::string out = capture.Joined();
        if (!c.traced) {
            EXPECT_EQ(out, "") << c.name;
            continue;
        }
        // The line is matched in two pieces because the text between the second pair of brackets
        // is not fixed here. For Read2 the second piece ends in "::Read() =
        // EErrorTplxControllerNotConfigured(68)" and a line end.
        EXPECT_NE(out.find("TplxApi! [N/A]["), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find(std::string("] CTplxTargetUnconfiguredTransaction::") + c.traced +
                           "() = EErrorTplxControllerNotConfigured(68)\r\n"),
                  std::string::npos)
            << c.name << ": " << out;
    }
}

TEST_F(UnconfiguredTransaction, NoTraceWithoutTheBit) {
    SetTraceFlagsForTesting(0);
    testsupport::DebugCapture capture;
    uint8_t data[1];
    // Only the trace depends on the flag; the call returns the error code either way.
    EXPECT_EQ(static_cast<ITplxRmiTransaction&>(transaction_).Read2(data, 1, 0, 0),
              EErrorTplxControllerNotConfigured);
    EXPECT_EQ(capture.Joined(), "");
}

TEST_F(UnconfiguredTransaction, Rmi4Face) {
    SetTraceFlagsForTesting(kTraceFailures);
    ITplxRmi4Transaction& t = transaction_;
    uint8_t data[2];
    testsupport::DebugCapture capture;
    EXPECT_EQ(t.Begin(1, 2), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Begin(1), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Begin(), EErrorTplxControllerNotConfigured);
    // Checked before the reads and writes, so it covers the three Begin overloads alone.
    EXPECT_EQ(capture.Joined(), "");
    EXPECT_EQ(t.Read(data, 1, 0x10, 0x2C), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Read(data, 1, 0x10), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Read(data, 1), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Write(data, 1, 0x10, 0x2C), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Write(data, 1, 0x10), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Write(data, 1), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.Execute(100), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.EnableAttnResponse(1), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.EnablePollResponse(5), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.ReadAutoResponse(100), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(t.GetResultCount(0), 0u);
    EXPECT_EQ(t.GetResult(0), nullptr);
    EXPECT_STREQ(t.GetLastErrorMsgString(), "The controller's target not configured");
    // Drops whatever the calls above traced, so the line found next can only come from
    // GetLastErrorCode(), which traces although it is a getter.
    capture.Clear();
    EXPECT_EQ(t.GetLastErrorCode(), 68u);
    EXPECT_NE(capture.Joined().find("CTplxTargetUnconfiguredTransaction::GetLastErrorCode() = "
                                    "EErrorTplxControllerNotConfigured(68)"),
              std::string::npos);
    // Stays 0 even after all these failures, so it cannot be used to detect them.
    EXPECT_EQ(t.GetStatusCode(), 0u);
}

TEST(UnconfiguredTransactionLifetime, DestroyDeletesIt) {
    // Has to come from new, because Destroy() deletes the object; the fixture's member
    // transaction_ must never be destroyed this way.
    ITplxRmi4Transaction* made = new CTplxTargetUnconfiguredTransaction();
    made->Destroy();  // the sanitizer reports a leak or a double free
}

}  // namespace
