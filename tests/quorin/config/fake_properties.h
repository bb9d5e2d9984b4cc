#pragma once

#include <memory>
#include <string>

#include "quorin/config/configuration.h"
#include "quorin/property/registry.h"

namespace configtest {

// A property whose read the test decides; the configuration only needs its
// name, kind and length.
template <class Kind>
class Fake : public Kind {
  public:
    using Kind::Kind;
    Result Read(commonlib::Device*, const RmiFunctionMap*) override { return commonlib::results::kSuccess; }
};

template <class Kind, class... Args>
PropertyFactory FactoryOf(Args... args) {
    return [=] { return std::unique_ptr<quorin::Property>(new Fake<Kind>(args...)); };
}

// The registered properties the fixtures name, with their own names, kinds and lengths.
inline void RegisterFakes(PropertyRegistry& registry) {
    registry.Register("FlashEnabled", FactoryOf<quorin::BoolProperty>("FlashEnabled", quorin::UiAndBootloader, 1));
    registry.Register("MoraineID", FactoryOf<quorin::IntProperty>("MoraineID", quorin::Ui, 4));
    registry.Register("PackageID", FactoryOf<quorin::IntProperty>("PackageID", quorin::Ui, 4));
    registry.Register("ProductID", FactoryOf<quorin::StringProperty>("ProductID", quorin::Ui, 10));
    registry.Register("ToolID", FactoryOf<quorin::StringProperty>("ToolID", quorin::Ui, 16));
    registry.Register("SensorID", FactoryOf<quorin::SensorID>());
    registry.Register("ConfigID", FactoryOf<quorin::ByteArrayProperty>("ConfigID", quorin::Ui, 4, size_t{0}));
    registry.Register("BootloaderID",
                      FactoryOf<quorin::ByteArrayProperty>("BootloaderID", quorin::UiAndBootloader, 4, size_t{4}));
    registry.Register("Thqa", FactoryOf<quorin::ByteArrayProperty>("THQA", quorin::Ui, 256, size_t{256}));
}

inline std::string FixturePath(const std::string& name) {
    return std::string(ORVANE_SOURCE_DIR) + "/tests/quorin/fixtures/config/" + name;
}

// Each test loads into its own registry, so the properties die with the test.
struct Loaded {
    explicit Loaded(const std::string& name) {
        RegisterFakes(registry);
        result = config.Load(FixturePath(name).c_str(), registry);
    }
    quorin::Property* Property(const std::string& ownName) const {
        auto found = config.propertiesByName.find(ownName);
        return found == config.propertiesByName.end() ? nullptr : found->second;
    }

    PropertyRegistry registry;  // outlives the configuration's plain pointers
    Configuration config;
    Result result;
};

}  // namespace configtest
