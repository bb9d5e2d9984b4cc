#pragma once

#include <streambuf>

// Copies every character put into it to two other stream buffers, so the
// console report reaches the console and the output file at once. It has no
// buffer of its own: each target keeps its own buffering.
namespace commonlib::utility {

class TeeBuf : public std::streambuf {
  public:
    // Neither target is owned; both must outlive the tee.
    TeeBuf(std::streambuf* first, std::streambuf* second) : first_(first), second_(second) {}
    ~TeeBuf() override;

  protected:
    // End-of-file puts nothing and answers 0; otherwise end-of-file when either put failed.
    int_type overflow(int_type character) override;
    // -1 when either flush failed.
    int sync() override;

  private:
    std::streambuf* first_;
    std::streambuf* second_;
};

}  // namespace commonlib::utility
