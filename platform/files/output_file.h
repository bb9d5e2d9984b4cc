#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Files the programs and libraries write (logs, reports, images, traces): a
// symbolic link at the file's own name is never followed, opening never
// blocks on a FIFO, and only a regular file is written into. Whatever else
// stands under the name is refused with the reason, and a device node is
// never even opened.
namespace platform {

enum class OutputFileMode {
    kTruncate,     // created, or an existing regular file emptied
    kAppend,       // created, or an existing regular file written on at its end
    kCreateNew,    // made exclusively: anything already under the name (even a
                   // dangling link) fails the open with EEXIST and is left alone
};

struct OutputFileOptions {
    OutputFileMode mode = OutputFileMode::kTruncate;
    mode_t permissions = 0666;    // of a new file, before the umask
    bool fifoWithReader = false;  // a FIFO that somebody reads is taken too (trace output)
};

// Why a file was not opened or written.
struct OutputFileError {
    int code = 0;          // errno-style: ELOOP for a link, EISDIR for a folder, ENXIO
                           // for a FIFO nobody reads, EINVAL for anything else refused
    bool refused = false;  // the name stands for something other than a regular file
    std::string reason;    // words a user reads after the name: "is a symbolic link",
                           // "is a folder", "is not a regular file",
                           // "is a FIFO that nobody reads", or the system's text
};

// Fills `error` with a failure the system reported: its code and its words.
void SystemFailure(OutputFileError& error, int code);

// Opens `path` for writing as the options say. Returns the descriptor
// (close-on-exec, blocking; the caller closes it) or -1 with `error` filled.
int OpenOutputFile(const std::string& path, const OutputFileOptions& options, OutputFileError& error);

// True when `path` names a regular file or nothing; false with `error` filled
// when it stands for anything else (refused) or cannot be looked at.
bool OutputNameMayBeWritten(const std::string& path, OutputFileError& error);

// Renames a finished temporary onto its final name, which must be missing or a
// regular file (a link, FIFO or folder there is refused and left as it is).
// False with `error` filled; the temporary then stays for the caller to remove.
bool RenameOutputFile(const std::string& temporary, const std::string& path, OutputFileError& error);

// Writes all bytes, going on after a signal or a short write. False with the
// errno-style code in `error` (a full disk: ENOSPC).
bool WriteAllBytes(int fd, const void* data, size_t size, int* error = nullptr);

}  // namespace platform
