#pragma once

#include <streambuf>
#include <string>
#include <vector>

#include "platform/files/whole_file.h"

// A stream buffer that writes a file streamed during a run, which stands at
// its name only once it is whole (see whole_file.h). The first failed write
// (a full disk, a file-size limit) is remembered with its reason and what
// follows is dropped: a stream over it never turns bad half-way, so a report
// copied to the console as well goes on there.
namespace platform {

class OutputStreamBuffer : public std::streambuf {
  public:
    // Takes the opened file over.
    explicit OutputStreamBuffer(WholeFile file);
    // A file not closed by Close() never reaches its name.
    ~OutputStreamBuffer() override;
    OutputStreamBuffer(const OutputStreamBuffer&) = delete;
    OutputStreamBuffer& operator=(const OutputStreamBuffer&) = delete;

    // Writes out what is buffered, then stores, closes and puts the file at
    // its name. True when every byte put in stands there; otherwise the name
    // stays as it was.
    bool Close();
    // A write has failed (or the close did).
    bool failed() const { return error_ != 0; }
    // The errno-style code and the words for the first failure.
    int error() const { return error_; }
    std::string reason() const;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* text, std::streamsize count) override;
    int sync() override;

  private:
    void WriteOut();

    WholeFile file_;
    bool closed_ = false;
    int error_ = 0;
    std::string reason_;  // a refusal's own words, when the close gave one
    std::vector<char> buffer_;
};

}  // namespace platform
