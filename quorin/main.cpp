// Quorin, the touch controller information reader.
#include "quorin/run/main_sequence.h"
#include "quorin/run/program_folder.h"

int main(int argc, char** argv) {
    int32_t code = 0;
    {
        const quorin::ProgramFolder folder;
        code = quorin::RunMainSequence(argc, argv);
    }
    return quorin::ExitStatusOf(code);
}
