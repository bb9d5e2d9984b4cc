// Quorin, the touch controller information reader.
#include "platform/process/stop_signals.h"
#include "quorin/run/main_sequence.h"
#include "quorin/run/program_folder.h"

int main(int argc, char** argv) {
    // Programs the reader starts run in groups of their own: a stop of the
    // reader reaches them only through it.
    platform::PassStopSignalsToChildren();
    // Until the module is opened (the reading phases say what holds after).
    platform::SetStopNotice("the module was not opened; nothing was sent to it.");
    int32_t code = 0;
    {
        const quorin::ProgramFolder folder;
        code = quorin::RunMainSequence(argc, argv);
    }
    return quorin::ExitStatusOf(code);
}
