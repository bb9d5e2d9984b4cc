#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "quorin/classify/comparison.h"
#include "quorin/property/property.h"

namespace quorin {

// One condition on one property. The property belongs to the registry.
class PropertyChecker {
  public:
    enum Outcome : int32_t { NotEvaluated = 0, NotMatched = 1, Matched = 2 };

    explicit PropertyChecker(Property* checked) : property(checked) {}
    virtual ~PropertyChecker() = default;

    virtual bool PredefinedBool() const { return false; }
    virtual int32_t PredefinedInt() const { return 0; }
    virtual const std::string* PredefinedString() const { return nullptr; }
    virtual const uint8_t* PredefinedBytes() const { return nullptr; }
    virtual int32_t Check() = 0;

    int32_t outcome = NotEvaluated;
    bool conditionSet = false;
    Property* property;
    // Why the last Check could not compare (a predefined file that cannot be
    // read, named in the text); empty otherwise.
    std::string problem;
};

// The checkers of the two scalar kinds differ only in the value they read.
template <typename T>
class ScalarPropertyChecker : public PropertyChecker {
  public:
    using PropertyChecker::PropertyChecker;

    void SetCondition(T value, Comparison comparison) {
        predefined_ = value;
        comparison_ = comparison;
        conditionSet = true;
    }

    int32_t Check() override {
        if (!conditionSet || !property->IsRetrieved()) return outcome;
        T value;
        if constexpr (std::is_same_v<T, bool>) {
            value = property->GetBool();
        } else {
            value = property->GetInt();
        }
        outcome = Compare(comparison_, value, predefined_) ? Matched : NotMatched;
        return outcome;
    }

  protected:
    T predefined_{};
    Comparison comparison_ = Comparison::AlwaysFalse;
};

class BoolPropertyChecker : public ScalarPropertyChecker<bool> {
  public:
    using ScalarPropertyChecker::ScalarPropertyChecker;
    bool PredefinedBool() const override { return predefined_; }
};

class IntPropertyChecker : public ScalarPropertyChecker<int32_t> {
  public:
    using ScalarPropertyChecker::ScalarPropertyChecker;
    int32_t PredefinedInt() const override { return predefined_; }
};

class StringPropertyChecker : public PropertyChecker {
  public:
    using PropertyChecker::PropertyChecker;
    const std::string* PredefinedString() const override { return conditionSet ? &predefined_ : nullptr; }
    // A null text leaves the condition unset.
    void SetCondition(const char* text, Comparison comparison);
    int32_t Check() override;

  private:
    std::string predefined_;
    Comparison comparison_ = Comparison::AlwaysFalse;
};

class ByteArrayPropertyChecker : public PropertyChecker {
  public:
    explicit ByteArrayPropertyChecker(Property* checked);
    const uint8_t* PredefinedBytes() const override { return conditionSet ? predefined_.data() : nullptr; }
    // Copies the property's length in bytes; null leaves the condition unset.
    void SetCondition(const uint8_t* bytes, Comparison comparison);
    // The bytes are read at each check from fileName, taken from folder when
    // it is relative.
    void SetConditionFile(const char* fileName, Comparison comparison);
    int32_t Check() override;

  private:
    std::vector<uint8_t> predefined_;
    Comparison comparison_ = Comparison::AlwaysFalse;
    std::string folder_;
    std::string fileName_;
};

std::shared_ptr<PropertyChecker> MakeBoolPropertyChecker(Property* property, bool value, Comparison comparison);
std::shared_ptr<PropertyChecker> MakeIntPropertyChecker(Property* property, int32_t value, Comparison comparison);
std::shared_ptr<PropertyChecker> MakeStringPropertyChecker(Property* property, const char* text,
                                                           Comparison comparison);
std::shared_ptr<PropertyChecker> MakeByteArrayPropertyChecker(Property* property, const uint8_t* bytes,
                                                              Comparison comparison);
std::shared_ptr<PropertyChecker> MakeByteArrayFilePropertyChecker(Property* property, const char* fileName,
                                                                  Comparison comparison);
// A condition that could not be set: it never matches, so neither does its
// classifier.
std::shared_ptr<PropertyChecker> MakeUnsetPropertyChecker();

}  // namespace quorin
