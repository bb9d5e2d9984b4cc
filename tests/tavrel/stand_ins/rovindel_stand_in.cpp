// A stand-in reflash library: an engine object that records the calls the
// reflash step makes and answers with the results a test sets.
#include "rovindel_stand_in.h"

#include "rovindel/rovindel.h"

namespace {

// One record serves the whole library and outlives the engines, so calls and set results persist
// across Create and Destroy until a test clears them.
RovindelStandInState& State() {
    static RovindelStandInState state;
    return state;
}

// The call is recorded with its value but the result is looked up without it. SetOptionAsInt(13,
// 9) is recorded as "SetOptionAsInt 13 9" and answered from "SetOptionAsInt 13", so one entry
// covers all values of that option. Using find keeps a lookup from adding entries to the map.
uint32_t Answer(const std::string& call, const std::string& key) {
    RovindelStandInState& state = State();
    state.calls.push_back(call);
    const auto found = state.results.find(key);
    return found == state.results.end() ? 0 : found->second;
}

// Methods that go through Answer or Command are recorded and can be given a result by a test. The
// others return a fixed 3, leave their output arguments untouched and do not appear in the call
// list, so a caller that starts using one gets a non-zero result until it is implemented here.
class StandInEngine : public RovindelInterface {
  public:
    uint32_t SetOptionAsUint(unsigned id, unsigned value) override {
        const std::string key = "SetOptionAsUint " + std::to_string(id);
        return Answer(key + " " + std::to_string(value), key);
    }
    uint32_t SetOptionAsBool(unsigned id, bool value) override {
        const std::string key = "SetOptionAsBool " + std::to_string(id);
        return Answer(key + " " + std::to_string(value ? 1 : 0), key);
    }
    uint32_t SetOptionAsInt(unsigned id, int value) override {
        const std::string key = "SetOptionAsInt " + std::to_string(id);
        return Answer(key + " " + std::to_string(value), key);
    }
    uint32_t SetOption(int id, void* value) override {
        // The pointer is kept in the state for tests to compare, not written into the call text,
        // where its value would differ from run to run.
        if (id == TPLX_HANDLE) State().handle = value;
        const std::string key = "SetOption " + std::to_string(id);
        return Answer(key, key);
    }
    uint32_t GetValueAsUcharOfArray(unsigned, unsigned, unsigned, unsigned char*) override { return 3; }
    uint32_t GetValueAsUchar(unsigned, unsigned, unsigned char*) override { return 3; }
    uint32_t GetValueAsBool(unsigned, unsigned, bool*) override { return 3; }
    uint32_t GetValueAsUint(unsigned, unsigned, unsigned*) override { return 3; }
    uint32_t GetValue(unsigned, unsigned, std::vector<unsigned char>*) override { return 3; }
    uint32_t RegisterCallbackReportProgress(RovindelProgressCallback, void*) override { return 3; }
    uint32_t RegisterCallbackOutputMessage(RovindelMessageCallback, void*) override { return 3; }
    uint32_t UnregisterCallbackReportProgress(void*) override { return 3; }
    uint32_t UnregisterCallbackOutputMessage(void*) override { return 3; }
    uint32_t Initialize() override { return Answer("Initialize", "Initialize"); }
    uint32_t Uninitialize() override { return Answer("Uninitialize", "Uninitialize"); }
    uint32_t FlashFirmware(const char* source) override { return Command("FlashFirmware", source); }
    uint32_t ReadConfigurationWriteToFile(const char*) override { return 3; }
    uint32_t WriteConfigurationReadFromFile(const char* source) override {
        return Command("WriteConfigurationReadFromFile", source);
    }
    uint32_t PerformCrcValidation(const char*) override { return 3; }
    uint32_t Lockdown(const char*) override { return 3; }
    // The code is only recorded; the text is the same for every code. The returned pointer refers
    // to the state's own string, so it holds only until errorText is changed or cleared.
    const char* GetErrorMessage(int code) override {
        State().calls.push_back("GetErrorMessage " + std::to_string(code));
        return State().errorText.c_str();
    }
    uint32_t GetVersionInfo(VersionInfo*) override { return 3; }
    uint32_t ReadModuleInformation() override { return 3; }
    uint32_t FlashFirmwareCommand(const char*, int) override { return 3; }
    uint32_t WriteConfigurationReadFromFileCommand(const char*, int) override { return 3; }
    uint32_t PerformCrcValidationCommand(const char*, int) override { return 3; }
    uint32_t LockdownCommand(const char*, int) override { return 3; }
    uint32_t WriteConfigurationReadFromData(const unsigned char*, int) override { return 3; }
    uint32_t WriteConfigurationLockdownFromData(const unsigned char*, int, const unsigned char*, int) override {
        return 3;
    }
    uint32_t QuerySensorID(uint16_t, uint16_t, unsigned*) override { return 3; }
    uint32_t ReadConfigurationBlock(unsigned char*, int) override { return 3; }
    uint32_t WriteSelectedConfigurationReadFromData(const unsigned char*, int, int) override { return 3; }
    uint32_t FlashGuestCodeByType(const char*, int) override { return 3; }
    uint32_t ConvertHexToBaseImage(const char*, const char*, const char*) override { return 3; }
    // The callback is stored even when a test has set a failing result for the registration. The
    // key is not interpreted, only handed back as the first argument of each progress call.
    uint32_t RegisterCallbackReportProgress2(RovindelProgressCallback2 callback, void* key) override {
        progress_ = callback;
        progressKey_ = key;
        return Answer("RegisterCallbackReportProgress2", "RegisterCallbackReportProgress2");
    }
    uint32_t RegisterCallbackOutputMessage2(RovindelMessageCallback2, void*) override { return 3; }
    uint32_t RegisterCallbackReportBlockProgress(RovindelBlockProgressCallback, void*) override { return 3; }

  private:
    // Progress is reported synchronously, before the command itself is recorded and even when its
    // set result is a failure. With progress {1, 4} and {4, 4} the callback runs twice before
    // FlashFirmware returns. A null source is recorded as an empty path, which leaves the name
    // followed by a space.
    uint32_t Command(const std::string& name, const char* source) {
        if (progress_ != nullptr) {
            for (const auto& [current, total] : State().progress) progress_(progressKey_, current, total);
        }
        return Answer(name + " " + (source != nullptr ? source : ""), name);
    }

    RovindelProgressCallback2 progress_ = nullptr;
    void* progressKey_ = nullptr;
};

}  // namespace

extern "C" {

// The caller gets the live record, not a copy: it can set results before the engine is created and
// read calls after it is destroyed. The library keeps ownership, so the pointer must not be
// deleted or used after unloading.
ROVINDEL_EXPORT RovindelStandInState* RovindelStandIn_State() {
    return &State();
}

// The attempt is recorded before the arguments are checked. The caller must pass a pointer that is
// already null, otherwise the answer is 3 whatever result was set. A non-zero set result creates
// no engine and leaves the pointer null.
ROVINDEL_EXPORT uint32_t Rovindel_Create(RovindelInterface** out, int version) {
    const uint32_t result = Answer("Create " + std::to_string(version), "Create");
    if (out == nullptr || *out != nullptr) return 3;
    if (result == 0) *out = new StandInEngine;
    return result;
}

// The engine was allocated in this library and is freed here too. A null object is still recorded
// as a call but answers 6.
ROVINDEL_EXPORT uint32_t Rovindel_Destroy(RovindelInterface* object) {
    State().calls.push_back("Destroy");
    if (object == nullptr) return 6;
    delete object;
    return 0;
}

}  // extern "C"
