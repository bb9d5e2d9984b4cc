/*
 * Small bases that give a tree node its name or number. Both declare Get() with different return
 * types, so a class with both bases must qualify the call, as Name() and Number() do.
 */
#pragma once

#include <cstdint>
#include <string>

namespace RMI4::Discovery::Description {

class NameProperty {
  public:
    explicit NameProperty(std::string name) : name_(std::move(name)) {}
    virtual ~NameProperty() = default;
    virtual const std::string& Get() const { return name_; }

  private:
    std::string name_;
};

class NumberProperty {
  public:
    explicit NumberProperty(uint8_t number) : number_(number) {}
    virtual ~NumberProperty() = default;
    virtual uint8_t Get() const { return number_; }

  private:
    uint8_t number_;
};

// Decimal, zero-padded to at least two digits: 5 -> "05", 100 -> "100".
std::string TwoDigits(int value);

}  // namespace RMI4::Discovery::Description
