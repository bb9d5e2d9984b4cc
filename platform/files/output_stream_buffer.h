#pragma once

#include <streambuf>
#include <string>
#include <vector>

// A stream buffer that writes into a descriptor opened for output (see
// output_file.h) and tells at the end whether every byte reached the file.
// The first failed write (a full disk, a file-size limit) is remembered with
// its reason and what follows is dropped: a stream over it never turns bad
// half-way, so a report copied to the console as well goes on there.
namespace platform {

class OutputStreamBuffer : public std::streambuf {
  public:
    // Takes the descriptor over; it is closed by Close() or the destructor.
    explicit OutputStreamBuffer(int fd);
    ~OutputStreamBuffer() override;
    OutputStreamBuffer(const OutputStreamBuffer&) = delete;
    OutputStreamBuffer& operator=(const OutputStreamBuffer&) = delete;

    // Writes out what is buffered and closes the file (its close can report a
    // write the system had delayed). True when every byte put in was written.
    bool Close();
    // A write has failed (or the close did).
    bool failed() const { return error_ != 0; }
    // The errno-style code and the system's words for the first failure.
    int error() const { return error_; }
    std::string reason() const;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* text, std::streamsize count) override;
    int sync() override;

  private:
    void WriteOut();

    int fd_;
    int error_ = 0;
    std::vector<char> buffer_;
};

}  // namespace platform
