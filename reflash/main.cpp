// reflash: the console front end of the reflash library. Loads
// libOrvane.Rovindel.so by file name, runs one command and exits with its code.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/library/loader.h"
#include "platform/process/stop_signals.h"
#include "platform/settings/maker_vendor_id.h"
#include "platform/threads/named_mutex.h"
#include "reflash/engine/binding.h"
#include "reflash/run.h"
#include "rovindel/binding/named_mutexes.h"

int main(int argc, char** argv) {
    // A stop before the engine may reach the module ends the run at once; from
    // then on the run takes it at a safe point and says what it left.
    platform::PassStopSignalsToChildren();
    platform::SetStopNotice("nothing was sent to the module.");
    // Held open for the run so other processes of the toolkit share the same
    // mutexes with this one; the engine itself takes them when it needs them.
    platform::NamedMutex deviceMutex(rovindel::kDeviceMutexName);
    platform::NamedMutex libraryMutex(rovindel::kLibraryLoadMutexName);

    // Never freed: the engine's own lasting state goes with the process.
    const platform::LoadedLibrary library = platform::LoadLibrary(reflash::kEngineLibraryName);
    reflash::EngineFunctions functions;
    std::string error;
    if (!reflash::BindEngineFunctions(library, &functions, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::fputs("Unable to create Rovindel object\n", stdout);
        std::fflush(stdout);
        return ROVINDEL_ERR_CREATE_FAILED;
    }
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    reflash::Console console;
    console.pause = [] { reflash::PauseOnTerminal(stdout); };
    console.stopFlag = platform::StopFlag();
    const uint32_t code = reflash::RunReflash(arguments, functions, console, platform::MakerVendorId());
    // A run that took a stop ends by it, as a shell expects of a stopped program.
    platform::EndByStopSignal();
    return reflash::ExitStatusOf(code, stderr);
}
