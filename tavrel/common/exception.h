#pragma once

#include <exception>
#include <string>

// The program's own exception: discovery and identification throw it and turn
// it into a result code where they catch it.
namespace Common {

class Exception : public std::exception {
  public:
    explicit Exception(std::string text) : text_(std::move(text)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
};

// Throws Common::Exception with "Exception: " and the message.
[[noreturn]] void ThrowException(const std::string& message);

}  // namespace Common
