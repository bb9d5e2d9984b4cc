#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/files/output_file.h"

// A file that stands at its name whole or not at all. It is written into a
// fresh file beside the name (made exclusively, so nothing already there, a
// link or a FIFO, is ever opened) and renamed over the name only once every
// byte is stored and the file closed without error. A file that could not be
// written whole never reaches the name: the fresh file is removed, and what
// stood at the name before stays as it was. The name must stand for a regular
// file or nothing; anything else there is refused, when the file is opened and
// again when it is put in place.
namespace platform {

class WholeFile {
  public:
    WholeFile() = default;
    // A file not put in place is removed.
    ~WholeFile();
    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&& other) noexcept;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Makes the fresh file in `path`'s folder. False with `error` filled (a
    // refusal of what stands at `path`, or the system's reason the fresh file
    // could not be made there).
    bool Open(const std::string& path, OutputFileError& error, mode_t permissions = 0666);
    // The fresh file's descriptor (blocking, close-on-exec); -1 when none is open.
    int fd() const { return fd_; }
    // The name the file is for.
    const std::string& path() const { return path_; }

    // Stores what was written, closes the file and renames it over the name.
    // False with `error` filled when any of it failed: nothing then stands at
    // the name that was not there before.
    bool Commit(OutputFileError& error);
    // Closes and removes the fresh file; the name stays as it was.
    void Discard();

  private:
    int fd_ = -1;
    std::string path_;
    std::string fresh_;
    int pending_ = -1;  // its entry among the unfinished files, or -1
};

// Removes every fresh file not yet put in place or discarded, leaving each
// name as it was. Async-signal-safe: for a program ended by a stop signal,
// which runs no destructor.
void RemoveUnfinishedWholeFiles();

enum class WholeFileWrite { kWritten, kNotOpened, kNotWritten };

// Writes the bytes as the whole content of `path` (see WholeFile). kNotOpened:
// the fresh file was not made (or what stands at the name was refused);
// kNotWritten: it did not take every byte, or storing, closing or renaming it
// failed. Either way the name stays as it was, and `error` says why.
WholeFileWrite WriteWholeOutputFile(const std::string& path, const void* data, size_t size,
                                    OutputFileError& error);

}  // namespace platform
