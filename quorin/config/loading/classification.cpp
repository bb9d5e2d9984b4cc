/*
 * Builds the classifiers from the classification node, one for each child element whose name is
 * new. ReadClassification parses the action, then ReadConditions looks up the property of each
 * condition and lets MakeChecker choose a checker by the property's value type. The properties
 * must already be in config.propertiesByName, or the conditions on them become unset checkers.
 * Most faults add a warning and reading goes on; a condition without its value is fatal and ends
 * it, and the classifiers built so far stay in the configuration.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "quorin/classify/checker.h"
#include "quorin/commonlib/utility/text.h"
#include "quorin/config/loading/action.h"
#include "quorin/config/loading/nodes.h"
#include "quorin/results.h"

using commonlib::utility::booleanOf;
using commonlib::utility::integerOf;

namespace configfile {

namespace {

// A predefined byte value fixes the property's length, which a register
// request carries in 16 bits.
constexpr size_t kMaxPredefinedBytes = 0xFFFF;

// The attributes of one condition element. A missing attribute arrives from pugixml as empty text,
// so later steps cannot tell absent from empty. classifierName is a reference, so a Condition must
// not outlive the classifier it was made for.
struct Condition {
    const std::string& classifierName;
    std::string propertyName;
    std::string predefinedValue;
    std::string checkFor;
};

// The word is matched exactly as written against the keywords in config, so "EqualTo" matches none
// of them. With equalityOnly set, the two ordering words also end in AlwaysFalse.
quorin::Comparison SelectComparison(const Configuration& config, const Condition& condition, bool equalityOnly) {
    const std::string& word = condition.checkFor;
    if (word == config.equalTo) return quorin::Comparison::EqualTo;
    if (word == config.notEqualTo) return quorin::Comparison::NotEqualTo;
    if (!equalityOnly && word == config.greaterThan) return quorin::Comparison::GreaterThan;
    if (!equalityOnly && word == config.lessThan) return quorin::Comparison::LessThan;
    return quorin::Comparison::AlwaysFalse;
}

// An unsupported word is not fatal: the caller still gets a comparison to build its checker with,
// and the warning tells the user why it is AlwaysFalse.
quorin::Comparison ComparisonWithWarning(Configuration& config, const Condition& condition, bool equalityOnly) {
    const quorin::Comparison comparison = SelectComparison(config, condition, equalityOnly);
    if (comparison == quorin::Comparison::AlwaysFalse) {
        config.warnings.push_back("'CheckFor' of '" + condition.propertyName +
                                  "' is not supported, default to 'always false'");
    }
    return comparison;
}

// Adds a warning and also returns the fatal result, which MakeChecker passes on through `result`.
Result ValueMissing(Configuration& config, const Condition& condition) {
    config.warnings.push_back(condition.classifierName + "|" + condition.propertyName +
                              ": 'PredefindValue' and 'CheckFor' can't both be found, condition is not set");
    return quorin::results::kConfigValueIncorrect;
}

// Hexadecimal digit pairs; the property then reads and compares exactly that
// many bytes. A bad digit or an odd length leaves the undecoded bytes 0.
std::shared_ptr<quorin::PropertyChecker> ByteValueChecker(Configuration& config, const Condition& condition,
                                                          quorin::ByteArrayProperty& property,
                                                          quorin::Comparison comparison) {
    std::string digits = condition.predefinedValue;
    if (digits.size() / 2 > kMaxPredefinedBytes) {
        config.warnings.push_back("'PredefinedValue' of '" + condition.propertyName + "' is longer than " +
                                  std::to_string(kMaxPredefinedBytes) + " bytes, the rest is ignored");
        // Two digits make a byte, so the cut falls between pairs and an overlong text of odd
        // length becomes even.
        digits.resize(kMaxPredefinedBytes * 2);
    }
    // The zeros matter because hexToBytes stops at the first bad pair: "12zz34" gives 12 00 00. An
    // odd length is refused before anything is written, so "123" gives a single 00.
    std::vector<uint8_t> bytes(digits.size() / 2, 0);
    size_t count = bytes.size();
    if (!commonlib::utility::hexToBytes(digits, bytes.data(), &count)) {
        config.warnings.push_back("'PredefinedValue' of '" + condition.propertyName +
                                  "' is not hexadecimal digit pairs, the undecoded bytes are 0");
    }
    // The call below passes the bytes without a length, so the length is put on the property
    // first.
    property.SetLengthFromConfiguration(static_cast<int32_t>(bytes.size()));
    return quorin::MakeByteArrayPropertyChecker(&property, bytes.data(), comparison);
}

// The checker for one condition, or null when the condition adds none. A
// fatal result is left in `result`.
std::shared_ptr<quorin::PropertyChecker> MakeChecker(Configuration& config, const pugi::xml_node& node,
                                                     const Condition& condition, quorin::Property& property,
                                                     Result& result) {
    const std::string& value = condition.predefinedValue;
    if (property.valueType == quorin::PropertyType::ByteArray) {
        // For a byte array an empty CheckFor adds no checker and is no error; for the other types
        // it is fatal.
        if (condition.checkFor.empty()) return nullptr;
        const quorin::Comparison comparison = ComparisonWithWarning(config, condition, false);
        auto* bytes = dynamic_cast<quorin::ByteArrayProperty*>(&property);
        // valueType is only a tag, so the cast confirms the class before a length is set on it.
        if (!bytes) return quorin::MakeUnsetPropertyChecker();
        // PredefinedValue wins over PredefinedValueFile, which is looked at only when the first is
        // empty.
        if (!value.empty()) return ByteValueChecker(config, condition, *bytes, comparison);
        const std::string file = node.attribute("PredefinedValueFile").value();
        if (!file.empty()) return quorin::MakeByteArrayFilePropertyChecker(&property, file.c_str(), comparison);
        result = ValueMissing(config, condition);
        return nullptr;
    }

    // integerOf and booleanOf turn empty text into 0 and false, so without this test a missing
    // value would be compared as if it had been configured.
    if (value.empty() || condition.checkFor.empty()) {
        result = ValueMissing(config, condition);
        return nullptr;
    }
    switch (property.valueType) {
        case quorin::PropertyType::Bool:
            // Only the equality words apply to a flag: "greaterthan" gives a warning and
            // AlwaysFalse here.
            return quorin::MakeBoolPropertyChecker(&property, booleanOf(value),
                                                   ComparisonWithWarning(config, condition, true));
        case quorin::PropertyType::Int:
            // A value that is no number becomes 0 without a warning, so "abc" compares against 0.
            return quorin::MakeIntPropertyChecker(&property, integerOf(value),
                                                  ComparisonWithWarning(config, condition, false));
        case quorin::PropertyType::String:
            return quorin::MakeStringPropertyChecker(&property, value.c_str(),
                                                     ComparisonWithWarning(config, condition, false));
        default:
            // A kind nobody defined cannot be compared: the condition never holds.
            return quorin::MakeUnsetPropertyChecker();
    }
}

// Adds the classifier's conditions; the first fatal result stops it.
Result ReadConditions(Configuration& config, const pugi::xml_node& classifierNode, quorin::Classifier& classifier) {
    for (const pugi::xml_node& node : classifierNode.children()) {
        if (node.type() != pugi::node_element) continue;
        const Condition condition{classifier.name, node.attribute("PropertyName").value(),
                                  node.attribute("PredefinedValue").value(), node.attribute("CheckFor").value()};
        auto found = config.propertiesByName.find(condition.propertyName);
        if (found == config.propertiesByName.end()) {
            config.warnings.push_back("property '" + condition.propertyName +
                                      "' is not supported, condition is not set for " + classifier.name);
            // Dropping the condition would let the classifier match any device
            // and start its action; an unset one keeps it from matching.
            classifier.AddChecker(quorin::MakeUnsetPropertyChecker());
            continue;
        }
        Result result = commonlib::results::kSuccess;
        auto checker = MakeChecker(config, node, condition, *found->second, result);
        // The result is tested before the checker because a fatal fault also yields null; null
        // with a good result only means that the condition adds nothing.
        if (!result.ok()) return result;
        if (checker) classifier.AddChecker(std::move(checker));
    }
    return commonlib::results::kSuccess;
}

}  // namespace

Result ReadClassification(const pugi::xml_node& classification, Configuration& config) {
    std::set<std::string> names;
    for (const pugi::xml_node& node : classification.children()) {
        if (node.type() != pugi::node_element) continue;
        const std::string name = node.attribute("Name").value();
        // Elements without a Name share the empty name, so only the first of them is kept. A
        // duplicate is skipped before its action and conditions are read, so faults inside it are
        // not reported.
        if (!names.insert(name).second) {
            config.warnings.push_back("Classifier '" + name + "' is duplicate and not created");
            continue;
        }
        const ParsedAction action = ParseAction(node.attribute("Action").value());
        if (!action.fault.empty()) {
            config.warnings.push_back("Classifier '" + name + "' " + action.fault + ", set it to 'Success'");
        }
        auto classifier = std::make_shared<quorin::Classifier>(name.c_str(), action.action, action.id1, action.id2);
        const Result result = ReadConditions(config, node, *classifier);
        // Stored before the result is tested, so a classifier stopped by a fatal condition stays
        // in the list with the checkers added up to then.
        config.classifiers.push_back(std::move(classifier));
        if (!result.ok()) return result;
    }
    return commonlib::results::kSuccess;
}

}  // namespace configfile
