// The common-limit XML file: expected identifiers and values by test.

#include <filesystem>
#include <optional>

#include <pugixml.hpp>

#include "platform/files/input_file.h"
#include "tavrel/common/text.h"
#include "tavrel/limits/holder.h"
#include "tavrel/plan/test_names.h"

namespace Pellumo::ConfigFile {

namespace {


// Hexadecimal digit pairs, as far as they are valid; false when any is not.
bool DecodeHex(const std::string& text, std::vector<uint8_t>& bytes) {
    // Sized before the text is checked, so after a failure the vector can hold zeros or a partial
    // result: "ABC" leaves one zero byte. The caller must discard it.
    bytes.assign(text.size() / 2, 0);
    if (text.empty() || text.size() % 2 != 0) return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        size_t one = 1;
        if (!HexToBytes(std::string_view(text).substr(2 * i, 2), &bytes[i], one)) return false;
    }
    return true;
}

// The whole file, when it is a regular file not larger than the limit.
bool ReadSmallFile(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
    std::string reason;
    const std::optional<std::string> whole = platform::ReadInputFile(path, limit, reason);
    // The reason is dropped and `bytes` stays as it was; the caller words its own message.
    if (!whole) return false;
    bytes.assign(whole->begin(), whole->end());
    return true;
}

}  // namespace

bool LimitHolder::LoadCommonLimits(const std::string& path) {
    std::error_code missing;
    // The error_code overload does not throw; a path that cannot be examined counts as not found.
    if (!std::filesystem::exists(path, missing)) {
        errorText_ = "Common test limit file '" + path + "' is not found";
        return false;
    }
    // Must be empty before parsing, because the return value at the end is decided by whether any
    // problem text was added.
    errorText_.clear();
    std::string reason;
    const std::optional<std::string> text = platform::ReadInputFile(path, kMaxLimitXmlBytes, reason);
    if (!text) {
        errorText_ = "Common test limit file '" + path + "' " + reason;
        return false;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text->data(), text->size());
    if (!parsed) {
        errorText_ = "'" + path + "' is not loaded successfully; " + parsed.description();
        return false;
    }
    // Every problem is told, one a line: an operator fixes them all at once.
    auto problem = [this](const std::string& text) { errorText_ += (errorText_.empty() ? "" : "\n") + text; };
    // pugixml gives an empty node for a missing root, and the loop then runs zero times.
    for (const pugi::xml_node block : document.child("CommonTestLimit").children()) {
        if (block.type() != pugi::node_element) continue;
        const std::string blockName = block.attribute("Name").value();
        const TestName& test = FindTestName(blockName);
        // Id 0 marks an unknown test name, which includes a block with no Name attribute. Only
        // that block is skipped.
        if (test.id == 0) {
            problem("TestBin '" + blockName + "' is not supported; check if '" + path + "' is correct");
            continue;
        }
        auto common = std::make_shared<CommonTestLimit>();
        common->id = test.id;
        common->name = test.name;
        for (const pugi::xml_node node : block.children("Limit")) {
            auto limit = std::make_shared<Limit>();
            limit->name = node.attribute("Name").value();
            const std::string type = node.attribute("Type").value();
            // A missing attribute reads as an empty string, so a limit without a Type ends in the
            // last branch below.
            const std::string value = node.attribute("Value").value();
            if (type == "ByteArray") {
                if (!DecodeHex(value, limit->bytes)) {
                    problem("TestBin '" + test.name + "' contains invalid data");
                    // No bytes: the test fails naming the limit, rather than
                    // comparing with a filler a blank module would match.
                    limit->bytes.clear();
                }
                limit->type = Limit::kByteArray;
                // Rebuilt from the bytes rather than copied from the file, so it is empty when the
                // data was invalid.
                limit->valueText = BytesToHex(limit->bytes.data(), limit->bytes.size());
            } else if (type == "ByteArrayFile") {
                // Here the value is a path, passed on as written and not joined to the folder of
                // the XML file.
                if (!ReadSmallFile(value, kMaxLimitFileBytes, limit->bytes)) {
                    problem("TestBin '" + test.name + "' contains invalid data file; value can't be read from file '" +
                            value + "'");
                    limit->bytes.clear();
                }
                limit->type = Limit::kByteArray;
                limit->valueText = BytesToHex(limit->bytes.data(), limit->bytes.size());
            } else if (type == "Integer" || type == "String") {
                // The text of an Integer is kept as it stands; it is not checked for being a
                // number here.
                limit->type = type == "Integer" ? Limit::kInteger : Limit::kString;
                limit->valueText = value;
            } else {
                problem("TestBin '" + test.name +
                        "' contains invalid data; check if 'Limit' contains 'Name/Type/Value' attributes");
                // The limit is left out altogether, unlike one with bad bytes, which is stored
                // empty.
                continue;
            }
            // Of two limits with the same name in a block, the later one wins.
            common->limits[limit->name] = limit;
        }
        // Replaces the test's earlier block as a whole, whether from this file or a previous load;
        // limits are not merged.
        commonLimits_[test.id] = common;
    }
    // False after any problem, yet the blocks accepted above stay stored.
    return errorText_.empty();
}

// Null means either that the test has no block or that its block lacks this name.
std::shared_ptr<Limit> LimitHolder::FindCommonLimit(int id, const std::string& name) const {
    const auto block = commonLimits_.find(id);
    if (block == commonLimits_.end()) return nullptr;
    const auto found = block->second->limits.find(name);
    return found == block->second->limits.end() ? nullptr : found->second;
}

}  // namespace Pellumo::ConfigFile
