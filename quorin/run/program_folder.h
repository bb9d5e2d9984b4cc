#pragma once

#include <string>

namespace quorin {

// Makes the program's own folder the working directory for the run, so the
// configuration's relative paths are relative to it, and changes back when it
// goes. A failing change keeps its error number and is otherwise ignored.
class ProgramFolder {
  public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    int error() const { return error_; }

  private:
    std::string previous_;
    int error_ = 0;
};

}  // namespace quorin
