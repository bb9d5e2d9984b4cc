/*
 * Replaces the native library with functions that write each call down as text and answer from one
 * shared state object. MakeFakeWrapper resets that object and fills the wrapper's function table;
 * the functions capture nothing and reach the state through a global, so all wrappers share it.
 * Tests preset results, registers and identities through Fake(), then read the recorded calls or
 * fire the stored callbacks. A small register model with pages and scripted reads backs the
 * register transfers, whereas transactions are recorded without moving data.
 */
#include "fake_library.h"

#include <algorithm>
#include <sstream>

namespace tavreltest {

namespace fake_library_test {

// Guards the call log, which board threads and the test may use at once, and the stored line
// callback. It is not recursive, so Log and CallsOf must not be called while it is held.
std::mutex logLock;
// Reset by assignment and never replaced, so references obtained from Fake() stay valid from one
// wrapper to the next.
FakeLibrary* fake = new FakeLibrary;
// Just its address matters: it serves as a recognisable non-null handle that nothing here reads
// through.
char handleToken;
char transactionToken;

template <typename... Args>
void Log(const char* name, Args... args) {
    // Builds for example Tplx_PowerOff(3,700). The unary plus on each argument promotes small
    // integers and plain enums, so a uint8_t prints as a number and not as a character. The text
    // is finished before the lock is taken.
    std::ostringstream line;
    line << name << '(';
    bool first = true;
    ((line << (first ? "" : ",") << +args, first = false), ...);
    line << ')';
    std::lock_guard<std::mutex> lock(logLock);
    fake->calls.push_back(line.str());
}

// Looks up the preset code by function name, so the name must match the key used by the test
// exactly.
EError R(const char* name) {
    return static_cast<EError>(fake->Result(name));
}

// Shared body of register reads and writes. On a preset failure it returns before touching the
// data, the registers or the count, so the caller's variables keep their old values.
EError Transfer(bool write, uint16_t slave, uint16_t address, uint8_t* data, uint32_t count, uint32_t* done) {
    const EError result = R(write ? "Tplx_WriteRegister8Data" : "Tplx_ReadRegister8Data");
    if (result != ESuccess) return result;
    // Models a transfer that ends early yet reports success: with shortBy 1, a count of 4 moves 3.
    // The comparison keeps the unsigned subtraction from wrapping when shortBy is the larger.
    const uint32_t moved = count > fake->shortBy ? count - fake->shortBy : 0;
    (void)slave;
    // The page is applied once, at the start. A page select in the middle of a write affects later
    // transfers and not the remaining bytes of this one.
    uint16_t at = fake->Resolve(address);
    for (uint32_t i = 0; i < moved; ++i, ++at) {
        if (write) {
            // Offset 0xFF of any page is the page select, so a write there changes the current
            // page and stores no register. A long write running across that offset switches the
            // page too.
            if ((at & 0xFF) == 0xFF) {
                fake->page = data[i];
                ++fake->pageSelects;
            } else {
                fake->registers[at] = data[i];
            }
        } else {
            auto sequence = fake->readSequence.find(at);
            // A scripted sequence takes precedence over the stored register. Its values are used
            // up one per read until one is left, which then repeats: {1, 2} reads as 1, 2, 2 and
            // so on.
            if (sequence != fake->readSequence.end() && !sequence->second.empty()) {
                data[i] = sequence->second.front();
                if (sequence->second.size() > 1) sequence->second.erase(sequence->second.begin());
            } else {
                data[i] = (at & 0xFF) == 0xFF ? fake->page : fake->registers[at];
            }
        }
    }
    // The count is optional for the caller and can be lower than requested even though the result
    // is success.
    if (done != nullptr) *done = moved;
    return ESuccess;
}

}  // namespace fake_library_test
// The definitions below use this file's helpers.
using namespace fake_library_test;

// Returns copies, in the order of the calls, of the entries that begin with the prefix. A short
// prefix thus gathers several functions, while one that includes the opening bracket picks a
// single function.
std::vector<std::string> FakeLibrary::CallsOf(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(logLock);
    std::vector<std::string> out;
    for (const auto& call : calls) {
        if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
}

// An address with a zero high byte is an offset into the current page: on page 2, 0x10 becomes
// 0x0210, while 0x0310 stays as it is. Page 0 is therefore reached just when it is the selected
// page.
uint16_t FakeLibrary::Resolve(uint16_t address) const {
    return (address >> 8) == 0 ? static_cast<uint16_t>(page << 8 | (address & 0xFF)) : address;
}

FakeLibrary& Fake() {
    return *fake;
}

TplxHandle FakeHandle() {
    return reinterpret_cast<TplxHandle>(&handleToken);
}

// Call this before presetting anything, since it throws away earlier results, registers, callbacks
// and recorded calls. Wrappers made before it see the fresh state too.
std::unique_ptr<Tplx::TplxApiLibWrapper> MakeFakeWrapper() {
    *fake = FakeLibrary{};
    auto w = std::make_unique<Tplx::TplxApiLibWrapper>();
    w->Tplx_Destroy = [](TplxHandle) { Log("Tplx_Destroy"); };
    w->Tplx_CreateBySerialNumber = [](const char* serial, TplxHandle* out) {
        Log("Tplx_CreateBySerialNumber");
        *out = nullptr;
        // A preset failure wins over the serial number list, and the handle has already been set
        // to null by then. A serial number that is not listed ends in EErrorNoUsb, also with a
        // null handle.
        const EError result = R("Tplx_CreateBySerialNumber");
        if (result != ESuccess) return result;
        for (const auto& known : fake->serialNumbers) {
            if (known == serial) {
                *out = FakeHandle();
                return ESuccess;
            }
        }
        return EErrorNoUsb;
    };
    // Not recorded, so the exact call lists in the tests do not depend on how often a board asks.
    w->Tplx_IsConnected = [](TplxHandle h) { return h != nullptr; };
    w->Tplx_Connect = [](TplxHandle) {
        Log("Tplx_Connect");
        return R("Tplx_Connect");
    };
    w->Tplx_Disconnect = [](TplxHandle) { Log("Tplx_Disconnect"); };
    w->Tplx_ReadRegister8Data = [](TplxHandle, uint16_t target, uint16_t slave, uint16_t address, uint8_t* data,
                                   uint32_t count, uint32_t* done, uint32_t timeout) {
        Log("Tplx_ReadRegister8Data", target, slave, address, count, timeout);
        // The slave address is visible in the log but has no influence on which register is used.
        return Transfer(false, slave, address, data, count, done);
    };
    w->Tplx_WriteRegister8Data = [](TplxHandle, uint16_t target, uint16_t slave, uint16_t address, uint8_t* data,
                                    uint32_t count, uint32_t* done, uint32_t timeout) {
        Log("Tplx_WriteRegister8Data", target, slave, address, count, timeout);
        return Transfer(true, slave, address, data, count, done);
    };
    w->Tplx_ConfigI2CRegEx2 = [](TplxHandle, uint16_t target, ERmiAddress address, EPullups bus, EPullups attn,
                                 EI2CSpeed speed, EAttention attention, uint32_t timeout) {
        Log("Tplx_ConfigI2CRegEx2", target, address, bus, attn, speed, attention, timeout);
        return R("Tplx_ConfigI2CRegEx2");
    };
    w->Tplx_ConfigSpiRmi = [](TplxHandle, uint16_t target, ERmiAddress address, EModuleMode mode, EPullups attn,
                              ESlaveSelect select, uint32_t byteDelay, uint32_t bitRate, uint32_t spiMode,
                              EAttention attention, uint32_t timeout) {
        Log("Tplx_ConfigSpiRmi", target, address, mode, attn, select, byteDelay, bitRate, spiMode, attention,
            timeout);
        return R("Tplx_ConfigSpiRmi");
    };
    w->Tplx_ConfigRmiNative = [](TplxHandle, uint16_t target, EAttention attention, uint32_t timeout) {
        Log("Tplx_ConfigRmiNative", target, attention, timeout);
        return R("Tplx_ConfigRmiNative");
    };
    w->Tplx_PowerOnVoltage = [](TplxHandle, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled,
                                uint32_t timeout) {
        // Logs the supplies in the order received, so tests can tell which rail got which value.
        Log("Tplx_PowerOnVoltage", target, vdd, vpu, vled, timeout);
        return R("Tplx_PowerOnVoltage");
    };
    w->Tplx_PowerOnEx = [](TplxHandle, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                           uint32_t timeout) {
        Log("Tplx_PowerOnEx", target, vdd, vpu, vled, vddtx, timeout);
        return R("Tplx_PowerOnEx");
    };
    w->Tplx_PowerOff = [](TplxHandle, uint16_t target, uint32_t timeout) {
        Log("Tplx_PowerOff", target, timeout);
        return R("Tplx_PowerOff");
    };
    w->Tplx_SetLineCallback = [](TplxHandle, TplxLineCallback callback, void* context) {
        // Logs 1 for registering and 0 for removing, since a pointer value would differ between
        // runs. This must come before the lock below, because Log takes the same one.
        Log("Tplx_SetLineCallback", callback != nullptr ? 1 : 0);
        std::lock_guard<std::mutex> lock(logLock);
        // Stored whatever the preset result, so a test can fire it even after a registration
        // reported as failed.
        fake->lineCallback = callback;
        fake->lineContext = context;
        return static_cast<EError>(fake->Result("Tplx_SetLineCallback"));
    };
    w->Tplx_RmiTransactionNewEx = [](TplxHandle, uint32_t flags, uint16_t target, uint16_t ignored,
                                     uint16_t address, uint32_t timeout) -> ITplxRmiTransaction* {
        Log("Tplx_RmiTransactionNewEx", flags, target, ignored, address, timeout);
        // Clearing createTransaction lets a test see how a caller copes with a null transaction.
        return fake->createTransaction ? reinterpret_cast<ITplxRmiTransaction*>(&transactionToken) : nullptr;
    };
    w->Tplx_RmiTransactionDelete = [](TplxHandle, ITplxRmiTransaction*) { Log("Tplx_RmiTransactionDelete"); };
    // Transaction reads and writes are logged with count, address and bus, but the buffer is left
    // alone, so a read leaves in it what the caller had there.
    w->Tplx_RmiTransactionWrite = [](ITplxRmiTransaction*, uint8_t*, uint32_t count, uint16_t address,
                                     uint16_t bus) {
        Log("Tplx_RmiTransactionWrite", count, address, bus);
        return R("Tplx_RmiTransactionWrite");
    };
    w->Tplx_RmiTransactionWrite2 = [](ITplxRmiTransaction*, uint8_t*, uint32_t count, uint16_t address,
                                      uint16_t bus) {
        Log("Tplx_RmiTransactionWrite2", count, address, bus);
        return R("Tplx_RmiTransactionWrite2");
    };
    w->Tplx_RmiTransactionRead = [](ITplxRmiTransaction*, uint8_t*, uint32_t count, uint16_t address,
                                    uint16_t bus) {
        Log("Tplx_RmiTransactionRead", count, address, bus);
        return R("Tplx_RmiTransactionRead");
    };
    w->Tplx_RmiTransactionRead2 = [](ITplxRmiTransaction*, uint8_t*, uint32_t count, uint16_t address,
                                     uint16_t bus) {
        Log("Tplx_RmiTransactionRead2", count, address, bus);
        return R("Tplx_RmiTransactionRead2");
    };
    w->Tplx_RmiTransactionExecute = [](ITplxRmiTransaction*) {
        Log("Tplx_RmiTransactionExecute");
        return R("Tplx_RmiTransactionExecute");
    };
    // Fills in the bridge type and the two firmware numbers; the remaining outputs keep the
    // caller's values.
    w->Tplx_GetControllerInfo = [](TplxHandle, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor, uint32_t*,
                                   uint32_t*, char*, uint32_t*, uint32_t*) {
        Log("Tplx_GetControllerInfo");
        *type = fake->bridgeType;
        *fwMajor = fake->firmwareMajor;
        *fwMinor = fake->firmwareMinor;
        return R("Tplx_GetControllerInfo");
    };
    w->Tplx_SetTargetOptionAsUInteger32 = [](TplxHandle, uint16_t target, int id, uint32_t value, uint32_t timeout) {
        Log("Tplx_SetTargetOptionAsUInteger32", target, id, value, timeout);
        return R("Tplx_SetTargetOptionAsUInteger32");
    };
    // The returned text belongs to the fake and stays valid until moduleIdentity changes or the
    // state is reset. It is set even when the preset result is a failure.
    w->Tplx_GetTargetOptionAsString = [](TplxHandle, uint16_t target, int id, const char** value, uint32_t) {
        Log("Tplx_GetTargetOptionAsString", target, id);
        *value = fake->moduleIdentity.c_str();
        return R("Tplx_GetTargetOptionAsString");
    };
    w->Tplx_GetModuleLocation = [](TplxHandle, char* text, uint32_t size) {
        constexpr uint32_t kCannotTell = 201;
        // The text needs room for its terminator: the ten characters of "hid fake-0" require a
        // size of at least 11. An empty location or a buffer too small gives the same code and
        // leaves the buffer alone.
        if (fake->moduleLocation.empty() || size <= fake->moduleLocation.size()) return static_cast<EError>(kCannotTell);
        std::copy(fake->moduleLocation.begin(), fake->moduleLocation.end(), text);
        text[fake->moduleLocation.size()] = '\0';
        // Text and result are independent, so a test can deliver a location together with a
        // refusal such as 512. This call is not recorded.
        return static_cast<EError>(fake->moduleLocationResult);
    };
    w->Tplx_GetDllVersion = [](uint32_t* major, uint32_t* minor, uint32_t* build) {
        *major = 1;
        *minor = 2;
        *build = 3;
    };
    // Nothing is programmed. Callback and context are kept for the test to play the progress
    // reports itself, even when the start is refused.
    w->Tplx_StartProgramController = [](TplxHandle, const char*, void* context,
                                        TplxProgramProgressCallback callback) {
        Log("Tplx_StartProgramController");
        fake->progressCallback = callback;
        fake->progressContext = context;
        return fake->startProgramResult;
    };
    w->Tplx_CancelProgramController = [](TplxHandle) {
        Log("Tplx_CancelProgramController");
        return true;
    };
    w->TplxController_RegisterListener = [](TplxControllerListener listener, void* context) {
        Log("TplxController_RegisterListener");
        fake->listener = listener;
        fake->listenerContext = context;
        return false;
    };
    // Forgets the listener without comparing it with the argument, so deciding whether it is the
    // right one is up to the caller.
    w->TplxController_UnregisterListener = [](TplxControllerListener, void*) {
        Log("TplxController_UnregisterListener");
        fake->listener = nullptr;
    };
    w->Tplx_PulseResetPin = [](TplxHandle, uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output,
                               uint32_t timeout) {
        Log("Tplx_PulseResetPin", target, time, level, output, timeout);
        return R("Tplx_PulseResetPin");
    };
    w->Tplx_Identify = [](TplxHandle, uint16_t* type, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char* info) {
        Log("Tplx_Identify");
        *type = fake->bridgeType;
        // Ends the info text at once, so the caller's buffer must have room for at least one
        // character.
        info[0] = '\0';
        return R("Tplx_Identify");
    };
    w->TplxController_ListCreate = [](TplxControllerDescriptor** records, uint32_t* count) {
        Log("TplxController_ListCreate");
        const size_t n = fake->serialNumbers.size();
        // At least one element is allocated, so an empty list is still a valid pointer with a
        // count of 0 and can be handed back like any other. The braces zero the fields not set
        // below.
        auto* list = new TplxControllerDescriptor[n == 0 ? 1 : n]{};
        for (size_t i = 0; i < n; ++i) {
            list[i].ConnectionType = 1;
            // Borrowed from the fake's own strings, so the records must not be used after
            // serialNumbers has changed.
            list[i].SerialNumber = const_cast<char*>(fake->serialNumbers[i].c_str());
        }
        *records = list;
        *count = static_cast<uint32_t>(n);
    };
    w->TplxController_ListDestroy = [](TplxControllerDescriptor* records) {
        Log("TplxController_ListDestroy");
        // Matches the new[] in the create function; the serial numbers are not freed, as the
        // records do not own them.
        delete[] records;
    };
    w->Tplx_Deconfig = [](TplxHandle, uint16_t target, uint32_t timeout) {
        Log("Tplx_Deconfig", target, timeout);
        return R("Tplx_Deconfig");
    };
    return w;
}

}  // namespace tavreltest
