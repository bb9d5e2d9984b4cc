/*
 * Builds properties from case-folded names and keeps them alive behind the plain pointers it hands
 * out.
 */
#include "quorin/property/registry.h"

#include "quorin/commonlib/utility/text.h"
#include "quorin/property/registration.h"

PropertyRegistry& PropertyRegistry::Instance() {
    static PropertyRegistry registry;
    // A static initialiser runs once, even when first calls race, so the factories are registered
    // before any caller gets the registry.
    static const bool registered = (RegisterAllProperties(registry), true);
    (void)registered;
    return registry;
}

void PropertyRegistry::Register(std::string_view name, PropertyFactory factory) {
    factories_[commonlib::utility::toLower(name)] = std::move(factory);
}

quorin::Property* PropertyRegistry::Create(std::string_view name) {
    std::unique_ptr<quorin::Property> property;
    auto found = factories_.find(commonlib::utility::toLower(name));
    if (found != factories_.end() && found->second) property = found->second();
    // Also catches a registered factory that is empty or returns null.
    if (!property) property = std::make_unique<quorin::NullProperty>(std::string(name).c_str());
    created_.push_back(std::move(property));
    // Growing the vector moves the owning pointers, not the properties, so pointers returned
    // earlier stay valid.
    return created_.back().get();
}
