/*
 * Lets a test run the program against an engine that lives in memory. The test fills in a
 * FakeEngine and calls Functions(), which makes that fake the current one and returns a function
 * table shared by all fakes. Create then hands out the fake's own address as the engine pointer,
 * and each later call casts it back to reach the same object. The fake must therefore outlive the
 * run, and Functions() must come before Create. CapturedStream supplies the FILE* that collects
 * printed text.
 */
#pragma once

// A stand-in for the reflash library's flat functions: records every call in
// order as a short text ("int 7 1", "bool 31 1", "FlashFirmwareCommand a.img 0"),
// answers from per-call results and a value table, and calls the registered
// printers the way the engine does inside a command.
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "reflash/engine/functions.h"

namespace reflash::test {

struct FakeEngine {
    std::vector<std::string> calls;
    // Result by call name ("SetOptionAsInt 13", "FlashFirmwareCommand", ...), 0 when absent.
    std::map<std::string, uint32_t> results;
    // GetErrorMessage returns a pointer into this string, so changing it during a run invalidates
    // what the caller holds.
    std::string errorText = "engine text";
    // When not 0, Create still records its call but returns this code without writing the engine
    // pointer or setting created.
    uint32_t createResult = 0;
    VersionInfo version{1, 0, 0};
    // Device values: key (id, device) and (id, device, element). By default the
    // module information holds no device.
    std::map<std::pair<unsigned, unsigned>, unsigned> uints{{{ROVINDEL_VALUE_FIRST_DEVICE, 0}, 0},
                                                            {{ROVINDEL_VALUE_END_DEVICE, 0}, 0}};
    // A key missing from this map, or from the other value maps, is answered with 71 and leaves
    // the caller's variable untouched.
    std::map<std::pair<unsigned, unsigned>, unsigned char> uchars;
    std::map<std::pair<unsigned, unsigned>, bool> bools;
    std::map<std::tuple<unsigned, unsigned, unsigned>, unsigned char> elements;
    // Handed out by QuerySensorID even when a failing result is set for that call.
    unsigned sensorId = 0;
    // Progress reports and messages the fake sends from inside its commands.
    std::vector<std::pair<unsigned, unsigned>> progress;
    std::vector<std::string> messages;
    // Holds the bytes of the latest WriteConfigurationReadFromData call; its entry in calls gives
    // only the size.
    std::vector<uint8_t> dataWritten;

    // Both callbacks are null until registered and become null again when unregistered, so a
    // command run outside that span reports nothing.
    RovindelProgressCallback progressCallback = nullptr;
    RovindelMessageCallback messageCallback = nullptr;
    bool created = false;
    bool destroyed = false;

    uint32_t Result(const std::string& name) const {
        auto it = results.find(name);
        return it == results.end() ? 0 : it->second;
    }
    // Stores an array value's bytes from a text (element i = text[i]).
    void SetText(unsigned id, unsigned device, const std::string& text) {
        // No terminator is stored, so reading past the last character gives 71. Elements left by a
        // longer earlier text stay: "abcd" followed by "xy" reads as "xycd".
        for (unsigned i = 0; i < text.size(); ++i) elements[{id, device, i}] = static_cast<unsigned char>(text[i]);
    }
    // The calls whose text starts with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : calls) {
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        }
        return found;
    }

    // The fake the flat functions reach; set by Functions().
    static FakeEngine*& Current() {
        // Returned by reference so that Functions() can assign it. Being a static in an inline
        // function, it is one pointer for the whole program, whichever source files include this
        // header.
        static FakeEngine* current = nullptr;
        return current;
    }
    const EngineFunctions& Functions();
};

namespace fake_engine_detail {

// Valid only for a pointer that Create gave out, since that is really a FakeEngine address. No
// RovindelInterface object exists behind it.
inline FakeEngine& F(RovindelInterface* object) { return *reinterpret_cast<FakeEngine*>(object); }

// Shared body of the engine's commands. text is what goes into calls, arguments included, while
// name alone looks up the result, so a test can fail a command without knowing its arguments. The
// call is recorded first, then messages are sent, then progress, so a callback already finds the
// command in calls.
inline uint32_t Command(RovindelInterface* object, const std::string& text, const std::string& name) {
    FakeEngine& f = F(object);
    f.calls.push_back(text);
    for (const auto& message : f.messages) {
        if (f.messageCallback != nullptr) f.messageCallback(message.c_str());
    }
    for (const auto& [current, total] : f.progress) {
        if (f.progressCallback != nullptr) f.progressCallback(current, total);
    }
    return f.Result(name);
}

// The lambdas capture nothing, as they must to become plain function pointers. They find their
// state through the engine pointer, which is why one constant table serves every fake.
inline const EngineFunctions kFunctions = [] {
    EngineFunctions e;
    e.Create = [](RovindelInterface** out, int version) -> uint32_t {
        // There is no engine pointer yet, so this is the one function that goes through Current().
        // It dereferences it unchecked: calling it before any Functions() call is undefined
        // behaviour.
        FakeEngine& f = *FakeEngine::Current();
        f.calls.push_back("Create " + std::to_string(version));
        if (f.createResult != 0) return f.createResult;
        f.created = true;
        *out = reinterpret_cast<RovindelInterface*>(&f);
        return 0;
    };
    e.Destroy = [](RovindelInterface* o) -> uint32_t {
        F(o).calls.push_back("Destroy");
        // Only a mark is set and nothing is freed, because the test owns the fake and reads its
        // records after the run.
        F(o).destroyed = true;
        return 0;
    };
    e.SetOptionAsUint = [](RovindelInterface* o, unsigned id, unsigned v) -> uint32_t {
        F(o).calls.push_back("uint " + std::to_string(id) + " " + std::to_string(v));
        return F(o).Result("SetOptionAsUint " + std::to_string(id));
    };
    e.SetOptionAsBool = [](RovindelInterface* o, unsigned id, unsigned v) -> uint32_t {
        F(o).calls.push_back("bool " + std::to_string(id) + " " + std::to_string(v));
        return F(o).Result("SetOptionAsBool " + std::to_string(id));
    };
    e.SetOptionAsInt = [](RovindelInterface* o, unsigned id, int v) -> uint32_t {
        F(o).calls.push_back("int " + std::to_string(id) + " " + std::to_string(v));
        return F(o).Result("SetOptionAsInt " + std::to_string(id));
    };
    e.SetOption = [](RovindelInterface* o, int id, void* v) -> uint32_t {
        // The value has to be a null-terminated string, as it is appended to the text as one.
        F(o).calls.push_back("text " + std::to_string(id) + " " + static_cast<const char*>(v));
        return F(o).Result("SetOption " + std::to_string(id));
    };
    e.GetValueAsUcharOfArray = [](RovindelInterface* o, unsigned id, unsigned d, unsigned i,
                                  unsigned char* out) -> uint32_t {
        auto it = F(o).elements.find({id, d, i});
        // Reading elements in turn thus meets 71 at the end of a text stored by SetText.
        if (it == F(o).elements.end()) return 71;
        *out = it->second;
        return 0;
    };
    e.GetValueAsUchar = [](RovindelInterface* o, unsigned id, unsigned d, unsigned char* out) -> uint32_t {
        auto it = F(o).uchars.find({id, d});
        if (it == F(o).uchars.end()) return 71;
        *out = it->second;
        return 0;
    };
    e.GetValueAsBool = [](RovindelInterface* o, unsigned id, unsigned d, bool* out) -> uint32_t {
        auto it = F(o).bools.find({id, d});
        if (it == F(o).bools.end()) return 71;
        *out = it->second;
        return 0;
    };
    e.GetValueAsUint = [](RovindelInterface* o, unsigned id, unsigned d, unsigned* out) -> uint32_t {
        auto it = F(o).uints.find({id, d});
        if (it == F(o).uints.end()) return 71;
        *out = it->second;
        return 0;
    };
    e.RegisterCallbackReportProgress = [](RovindelInterface* o, RovindelProgressCallback c, void* key) -> uint32_t {
        // The key is expected to be the engine pointer itself. Any other key changes the recorded
        // text, so a test that compares calls notices it.
        F(o).calls.push_back(key == o ? "RegisterProgress" : "RegisterProgress (other key)");
        F(o).progressCallback = c;
        return 0;
    };
    e.RegisterCallbackOutputMessage = [](RovindelInterface* o, RovindelMessageCallback c, void* key) -> uint32_t {
        F(o).calls.push_back(key == o ? "RegisterMessage" : "RegisterMessage (other key)");
        F(o).messageCallback = c;
        return 0;
    };
    e.UnregisterCallbackReportProgress = [](RovindelInterface* o, void*) -> uint32_t {
        F(o).calls.push_back("UnregisterProgress");
        F(o).progressCallback = nullptr;
        return 0;
    };
    e.UnregisterCallbackOutputMessage = [](RovindelInterface* o, void*) -> uint32_t {
        F(o).calls.push_back("UnregisterMessage");
        F(o).messageCallback = nullptr;
        return 0;
    };
    e.Uninitialize = [](RovindelInterface* o) -> uint32_t {
        F(o).calls.push_back("Uninitialize");
        return 0;
    };
    e.ReadConfigurationWriteToFile = [](RovindelInterface* o, const char* path) -> uint32_t {
        return Command(o, std::string("ReadConfigurationWriteToFile ") + path, "ReadConfigurationWriteToFile");
    };
    e.GetErrorMessage = [](RovindelInterface* o, int code) -> const char* {
        F(o).calls.push_back("GetErrorMessage " + std::to_string(code));
        return F(o).errorText.c_str();
    };
    // Neither this nor the value getters add to calls, so exact call lists stay free of them. The
    // version is written even when the result reports a failure.
    e.GetVersionInfo = [](RovindelInterface* o, VersionInfo* out) -> uint32_t {
        *out = F(o).version;
        return F(o).Result("GetVersionInfo");
    };
    e.ReadModuleInformation = [](RovindelInterface* o) -> uint32_t {
        return Command(o, "ReadModuleInformation", "ReadModuleInformation");
    };
    e.FlashFirmwareCommand = [](RovindelInterface* o, const char* s, int type) -> uint32_t {
        return Command(o, std::string("FlashFirmwareCommand ") + s + " " + std::to_string(type), "FlashFirmwareCommand");
    };
    e.WriteConfigurationReadFromFileCommand = [](RovindelInterface* o, const char* s, int type) -> uint32_t {
        return Command(o, std::string("WriteConfigurationReadFromFileCommand ") + s + " " + std::to_string(type),
                       "WriteConfigurationReadFromFileCommand");
    };
    e.PerformCrcValidationCommand = [](RovindelInterface* o, const char* s, int type) -> uint32_t {
        return Command(o, std::string("PerformCrcValidationCommand ") + s + " " + std::to_string(type),
                       "PerformCrcValidationCommand");
    };
    e.LockdownCommand = [](RovindelInterface* o, const char* s, int type) -> uint32_t {
        return Command(o, std::string("LockdownCommand ") + s + " " + std::to_string(type), "LockdownCommand");
    };
    e.WriteConfigurationReadFromData = [](RovindelInterface* o, const unsigned char* data, int size) -> uint32_t {
        // Copies the bytes at once, so the caller may release its buffer after the call. size must
        // not be negative.
        F(o).dataWritten.assign(data, data + size);
        return Command(o, "WriteConfigurationReadFromData " + std::to_string(size), "WriteConfigurationReadFromData");
    };
    e.QuerySensorID = [](RovindelInterface* o, unsigned pin, unsigned pullUp, unsigned* id) -> uint32_t {
        // Large enough for two full 32-bit masks: 35 characters and the terminator. Shorter masks
        // are padded to four digits, so 0x1 is recorded as 0x0001.
        char text[64];
        std::snprintf(text, sizeof text, "QuerySensorID 0x%04X 0x%04X", pin, pullUp);
        *id = F(o).sensorId;
        return Command(o, text, "QuerySensorID");
    };
    return e;
}();

}  // namespace fake_engine_detail

inline const EngineFunctions& FakeEngine::Functions() {
    // The latest fake to call this receives the next Create. Engines already created keep working
    // on their own fake.
    Current() = this;
    return fake_engine_detail::kFunctions;
}

// Captures what a run writes on its two streams.
class CapturedStream {
  public:
    CapturedStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        // The stream must be closed before its buffer is freed, since closing may still write to
        // it and update the pointer.
        std::fclose(file_);
        std::free(buffer_);
    }
    // The open stream keeps the addresses of buffer_ and size_, so a copy would not follow it and
    // would close and free the same things twice.
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    FILE* file() const { return file_; }
    std::string Text() {
        // buffer_ and size_ are only current after a flush. The stream stays open, so later calls
        // return the whole text again with whatever was added.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    // Declared before file_ because members are initialized in this order: open_memstream gets the
    // addresses of both, and their initializers must not run after it.
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

}  // namespace reflash::test
