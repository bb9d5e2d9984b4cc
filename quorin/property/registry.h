#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/property/property.h"

// Makes a new property; the registry takes it over.
using PropertyFactory = std::function<std::unique_ptr<quorin::Property>()>;

// Creates properties by name, without regard to case, and owns every property
// it created until it goes away (the process-wide one lives until exit).
class PropertyRegistry {
  public:
    // The process-wide registry, created with every property registered. It
    // lives until exit, so the plain pointers held elsewhere never dangle.
    static PropertyRegistry& Instance();

    // A second registration of a name (in any case) replaces the first.
    void Register(std::string_view name, PropertyFactory factory);
    // Never null: an unknown name gives a quorin::NullProperty.
    quorin::Property* Create(std::string_view name);

  private:
    std::map<std::string, PropertyFactory> factories_;
    std::vector<std::unique_ptr<quorin::Property>> created_;
};
