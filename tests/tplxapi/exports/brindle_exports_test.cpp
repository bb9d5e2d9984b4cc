// The capture adapter and frame block functions are exported from libTplxApi.so
// under the names their public header declares.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "support/elf_exports.h"

namespace brindle_exports_test {

// Compares two sets of names in both directions: the functions a pattern finds in the text of
// tplx_brindle.h, and the exported functions of libTplxApi.so that carry the same two prefixes. A
// name on one side only fails the test, so header and library have to change together. Three known
// names are checked first, because an unreadable header would otherwise show up only as a long
// list of extra exports.
TEST(BrindleExportsTest, EveryDeclaredFunctionIsExported) {
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/include/tplx/tplx_brindle.h");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The part between marker and name may not cross a semicolon or an opening parenthesis, so a
    // match stays within one declaration. Group 1 is the whole name, group 2 just its prefix.
    const std::regex declaration(R"(TPLX_BRINDLE_API[^;(]*?\b((TplxBrindle|FrameBlock)_\w+)\s*\()");
    std::set<std::string> declared;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
        declared.insert((*it)[1].str());
    }
    for (const char* name : {"TplxBrindle_CreateByTplxType", "TplxBrindle_ReadAdcFrameInto", "FrameBlock_Create"}) {
        EXPECT_EQ(declared.count(name), 1u) << name;
    }
    const auto image = orvane::test::ReadFileBytes(std::string(ORVANE_BIN_DIR) + "/libTplxApi.so");
    const auto names = orvane::test::DynamicExports(image, orvane::test::ExportKind::kFunctions);
    ASSERT_TRUE(names.has_value());
    std::set<std::string> exported;
    for (const auto& name : *names) {
        if (name.starts_with("TplxBrindle_") || name.starts_with("FrameBlock_")) exported.insert(name);
    }
    EXPECT_EQ(orvane::test::Difference(declared, exported), std::set<std::string>{});
    EXPECT_EQ(orvane::test::Difference(exported, declared), std::set<std::string>{});
}

}  // namespace brindle_exports_test
