// The flat exports of libTplxApi.so, read from the file's dynamic symbol table:
// every documented name is there, spelt exactly, and nothing else carries the
// flat prefixes.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// ORVANE_BIN_DIR has to be a string literal supplied by the build. The tests open the library as a
// plain file and do not load it, so none of its code runs here.
const std::string kLibraryPath = std::string(ORVANE_BIN_DIR) + "/libTplxApi.so";

// The flat table of the interface (94 functions).
const std::set<std::string> kFlatTable = {
    "Tplx_Initialize",
    "Tplx_CreateByTplxType",
    "Tplx_CreateByDescriptor",
    "Tplx_CreateBySerialNumber",
    "Tplx_CreateFromStream",
    "Tplx_Destroy",
    "Tplx_Uninitialize",
    "Tplx_Connect",
    "Tplx_Disconnect",
    "Tplx_IsConnected",
    "Tplx_Identify",
    "Tplx_GetControllerInfo",
    "Tplx_GetControllerInfoEx",
    "Tplx_GetLastErrorMsgString",
    "Tplx_SetControllerOptionAsString",
    "Tplx_SetControllerOptionAsUInteger32",
    "Tplx_SetTargetOptionAsString",
    "Tplx_SetTargetOptionAsUInteger32",
    "Tplx_GetTargetOptionAsString",
    "Tplx_GetTargetOptionAsUInteger32",
    "Tplx_SetStreamOption",
    "Tplx_SetStreamIntOption",
    "Tplx_ConfigDebugServerOverI2C",
    "Tplx_ConfigI2CReg",
    "Tplx_ConfigI2CRegEx",
    "Tplx_ConfigI2CRegEx2",
    "Tplx_ConfigHidOverI2C",
    "Tplx_ConfigRmiOverSMBus",
    "Tplx_ConfigRmiOverSMBusHostAddress",
    "Tplx_ConfigRmiNative",
    "Tplx_ConfigSpiRmi",
    "Tplx_ConfigPs2",
    "Tplx_ConfigRmiOverPs2",
    "Tplx_ConfigAcw",
    "Tplx_ConfigMep3W",
    "Tplx_ConfigMepI2CSlaveOnly",
    "Tplx_Deconfig",
    "Tplx_PowerOnVoltage",
    "Tplx_PowerOnEx",
    "Tplx_PowerOn",
    "Tplx_PowerOff",
    "Tplx_ReadDeviceVoltage",
    "Tplx_ReadDeviceCurrent",
    "Tplx_ReadDeviceLedCurrent",
    "Tplx_ReadDeviceAttnPeriod",
    "Tplx_MeasureAttentionPeriod",
    "Tplx_PulseResetPin",
    "Tplx_Calibrate",
    "Tplx_WriteRegister",
    "Tplx_WriteRegister8Data",
    "Tplx_WriteRegister16Data",
    "Tplx_WriteRegister8DataAddressMode",
    "Tplx_WriteRegister16DataAddressMode",
    "Tplx_ReadRegister",
    "Tplx_ReadRegister8Data",
    "Tplx_ReadRegister16Data",
    "Tplx_ReadRegister8DataAddressMode",
    "Tplx_ReadRegister16DataAddressMode",
    "Tplx_ReadRegister8DataByType",
    "Tplx_RmiTransactionNew",
    "Tplx_RmiTransactionNewEx",
    "Tplx_RmiTransactionDelete",
    "Tplx_RmiTransactionRead2",
    "Tplx_RmiTransactionRead",
    "Tplx_RmiTransactionWrite2",
    "Tplx_RmiTransactionWrite",
    "Tplx_RmiTransactionWaitOn",
    "Tplx_RmiTransactionSetWaitOnTimeout",
    "Tplx_RmiTransactionExecute",
    "Tplx_SetLineCallback",
    "Tplx_SetFreshDataIntCallback",
    "Tplx_Packet_SetRxCallbackCdecl",
    "Tplx_Packet_SetRxCallbackStdcall",
    "Tplx_Packet_Read",
    "Tplx_Packet_Write",
    "Tplx_Packet_Tx",
    "Tplx_Packet_Write_Encode_Parity_Error",
    "Tplx_Ps2_Inhibit",
    "Tplx_AttentionListener_Initialize",
    "Tplx_AttentionListener_Wait",
    "Tplx_AttentionListener_Read",
    "Tplx_WriteCommandReadResponse",
    "Tplx_GpioConfigure",
    "Tplx_GpioRead",
    "Tplx_GpioWrite",
    "Tplx_StartProgramController",
    "Tplx_CancelProgramController",
    "Tplx_GetProgramControllerError",
    "Tplx_GetDllVersion",
    "Tplx_GetDllVersionEx",
    "Tplx_GetDriverVersion",
    "Tplx_GetDriverFileVersion",
    "Tplx_GetDriverInfoEx",
    "Tplx_GetDriverInfo",
};

// Descriptors, lists, listeners, streams and controllers.
const std::set<std::string> kEnumerationTable = {
    "TplxControllerDescriptorList_Create",
    "TplxControllerDescriptorList_Destroy",
    "TplxControllerDescriptorList_GetCount",
    "TplxControllerDescriptorList_GetItem",
    "TplxControllerDescriptorList_Populate",
    "TplxControllerDescriptor_GetValue",
    "TplxControllerDescriptor_GetValueAsInt",
    "TplxControllerDescriptor_GetValueAsString",
    "TplxControllerDescriptor_GetValueAsUint",
    "TplxController_CreateByDescriptor",
    "TplxController_CreateBySerialNumber",
    "TplxController_CreateByTplxType",
    "TplxController_Destroy",
    "TplxController_ListCreate",
    "TplxController_ListDestroy",
    "TplxController_RegisterListener",
    "TplxController_RegisterListenerWindow",
    "TplxController_RegisterStdListener",
    "TplxController_UnregisterListener",
    "TplxController_UnregisterListenerByContext",
    "TplxController_UnregisterListenerWindow",
    "TplxController_UnregisterStdListener",
    "TplxStream_CreateByDescriptor",
    "TplxStream_CreateByDescriptorInterface",
    "TplxStream_CreateBySerialNumber",
    "TplxStream_CreateByTplxType",
    "TplxStream_Destroy",
    "TplxStream_IsSupported",
};

// Reads the whole file into memory. An empty result stands for a file that cannot be opened, a
// short read and a file of zero bytes alike, so callers test for emptiness and need no separate
// error.
std::vector<uint8_t> ReadFile(const std::string& path) {
    // Opening at the end makes tellg() return the file size, which sizes the buffer before the
    // seek back to the start.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read that stops early sets the fail state, and the partly filled buffer is dropped so that
    // it cannot pass for a complete image.
    if (!in) return {};
    return bytes;
}

// Copies a T out of the image at a byte offset, or gives nullopt when it does not fit entirely. T
// must be trivially copyable, as the ELF structures are.
template <class T>
std::optional<T> At(std::span<const uint8_t> image, uint64_t offset) {
    // The offset is compared first so that the subtraction cannot wrap. With a 200-byte image and
    // a 64-byte T, offset 136 is the last accepted one; offset 201 is refused before 200 - 201 is
    // ever computed.
    if (offset > image.size() || image.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // Offsets come from the file and may be unaligned for T, so the bytes are copied and not read
    // through a cast pointer.
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

// The defined, globally visible function names of an ELF64 file's .dynsym;
// nullopt when the file is not one we can read.
std::optional<std::set<std::string>> DefinedDynamicFunctions(std::span<const uint8_t> image) {
    // Goes from the ELF header to the section headers, finds the dynamic symbol table, follows its
    // link to the string table and collects the names that pass the filter. Each offset and size
    // taken from the file is checked against the image before it is used.
    const auto header = At<Elf64_Ehdr>(image, 0);
    // The entry size must equal sizeof(Elf64_Shdr) because the loop below steps through the
    // section headers with that size.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr)) {
        return std::nullopt;
    }
    for (uint16_t i = 0; i < header->e_shnum; ++i) {
        // The index is widened to 64 bits before it is multiplied. Section headers are 64 bytes,
        // so section 3 is read at e_shoff + 192.
        const auto section = At<Elf64_Shdr>(image, header->e_shoff + uint64_t{i} * sizeof(Elf64_Shdr));
        if (!section) return std::nullopt;
        if (section->sh_type != SHT_DYNSYM) continue;
        // For a dynamic symbol table, sh_link is the section index of the string table holding its
        // names. The entry size is checked here because the symbol loop divides and steps by
        // sizeof(Elf64_Sym).
        if (section->sh_link >= header->e_shnum || section->sh_entsize != sizeof(Elf64_Sym))
            return std::nullopt;
        const auto strings =
            At<Elf64_Shdr>(image, header->e_shoff + uint64_t{section->sh_link} * sizeof(Elf64_Shdr));
        // Checks that the whole string table lies inside the image, in the same wrap-free order as
        // At. The name pointers below rely on it.
        if (!strings || strings->sh_offset > image.size() ||
            image.size() - strings->sh_offset < strings->sh_size) {
            return std::nullopt;
        }
        std::set<std::string> names;
        for (uint64_t k = 0; k < section->sh_size / sizeof(Elf64_Sym); ++k) {
            const auto symbol = At<Elf64_Sym>(image, section->sh_offset + k * sizeof(Elf64_Sym));
            // A name offset must fall inside the string table, which also keeps the length limit
            // passed to strnlen above zero.
            if (!symbol || symbol->st_name >= strings->sh_size) return std::nullopt;
            const int binding = ELF64_ST_BIND(symbol->st_info);
            // Undefined symbols are imports from other libraries, not exports. Data objects, local
            // symbols and symbols of any visibility other than default are left out as well. The
            // null entry at index 0 is undefined, so it is dropped here too.
            if (symbol->st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol->st_info) != STT_FUNC ||
                (binding != STB_GLOBAL && binding != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol->st_other) != STV_DEFAULT) {
                continue;
            }
            const char* name =
                reinterpret_cast<const char*>(image.data() + strings->sh_offset + symbol->st_name);
            // strnlen stops at the end of the string table, so a last name without its NUL does
            // not read past it.
            names.emplace(name, strnlen(name, strings->sh_size - symbol->st_name));
        }
        // The first dynamic symbol table found decides the result, and later sections are not
        // looked at.
        return names;
    }
    // Reached when no section is a dynamic symbol table, including a file with no section headers
    // at all.
    return std::nullopt;
}

// Decides which exports the tables answer for; names outside these prefixes are ignored.
// "TplxController" has no underscore so that it also covers the TplxControllerDescriptor_ and
// TplxControllerDescriptorList_ names.
bool HasFlatPrefix(const std::string& name) {
    return name.starts_with("Tplx_") || name.starts_with("TplxController") || name.starts_with("TplxStream_");
}

// Names declared with an export marker in a public header.
std::set<std::string> DeclaredExports(const std::string& header, const std::string& marker) {
    // A header that cannot be opened gives an empty text and so an empty set, which then fails the
    // comparison with the table.
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/include/tplx/" + header);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The match runs from the marker to the Tplx name standing directly before the first
    // parenthesis. Excluding ';' and '(' keeps it inside one declaration, while line breaks are
    // allowed. In "TPLX_EXPORT int Tplx_PowerOn(void)" the captured name is Tplx_PowerOn. The
    // marker goes into the pattern unescaped, so it must not contain regex characters.
    const std::regex declaration(marker + R"([^;(]*?\b(Tplx\w+)\s*\()");
    std::set<std::string> names;
    // The iterator refers to both text and declaration, so the two must stay alive for the whole
    // loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator();
         ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

// Gives the names in a that are not in b. It works in one direction, so callers swap the arguments
// to get the other half. set_difference needs sorted input, which std::set provides.
std::set<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.begin()));
    return out;
}

// Turns a set into one line for failure messages; each name is followed by a blank.
std::string Join(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += name + " ";
    return out;
}

// Reads the library again for each test and keeps its prefixed exports in flat_. A failed ASSERT
// in SetUp makes gtest skip the test body, so an unreadable library is reported as such and not as
// a long list of missing names.
class ExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t> image = ReadFile(kLibraryPath);
        ASSERT_FALSE(image.empty()) << "cannot read " << kLibraryPath;
        auto names = DefinedDynamicFunctions(image);
        ASSERT_TRUE(names.has_value()) << kLibraryPath << " has no readable dynamic symbol table";
        for (const auto& name : *names) {
            if (HasFlatPrefix(name)) flat_.insert(name);
        }
    }
    std::set<std::string> flat_;
};

// The tables are sets, so a name entered twice collapses into one. The size check shows it: 94
// lines with one repeated would give 93.
TEST(ExportsTableTest, FlatTableHasItsNinetyFourNames) {
    EXPECT_EQ(kFlatTable.size(), 94u);
    EXPECT_EQ(kEnumerationTable.size(), 28u);
}

// A misspelt export turns up here under its correct name, and also in the next test under its
// wrong name if it still carries a flat prefix.
TEST_F(ExportsTest, NoDocumentedNameIsMissing) {
    std::set<std::string> expected = kFlatTable;
    expected.insert(kEnumerationTable.begin(), kEnumerationTable.end());
    EXPECT_EQ(Difference(expected, flat_), std::set<std::string>{})
        << "missing: " << Join(Difference(expected, flat_));
}

TEST_F(ExportsTest, NoUndocumentedOrMisspeltName) {
    std::set<std::string> expected = kFlatTable;
    expected.insert(kEnumerationTable.begin(), kEnumerationTable.end());
    EXPECT_EQ(Difference(flat_, expected), std::set<std::string>{})
        << "extra: " << Join(Difference(flat_, expected));
}

// Compares the headers with the tables and not with flat_. Since the two tests above tie the
// tables to the library, all three agree when these tests pass together.
TEST_F(ExportsTest, PublicHeadersDeclareExactlyTheExports) {
    const std::set<std::string> api = DeclaredExports("tplx_api.h", "TPLX_EXPORT");
    const std::set<std::string> enumeration = DeclaredExports("tplx_descriptor.h", "TPLX_DESCRIPTOR_API");
    EXPECT_EQ(api, kFlatTable) << "header only: " << Join(Difference(api, kFlatTable))
                               << "; table only: " << Join(Difference(kFlatTable, api));
    EXPECT_EQ(enumeration, kEnumerationTable)
        << "header only: " << Join(Difference(enumeration, kEnumerationTable));
}

TEST(ExportsReaderTest, RefusesWhatIsNotAnElfFile) {
    // 200 bytes are enough for an ELF header, and 0x7F is also the first byte of the ELF magic, so
    // the refusal has to come from the magic bytes that follow.
    const std::vector<uint8_t> garbage(200, 0x7F);
    EXPECT_FALSE(DefinedDynamicFunctions(garbage).has_value());
    std::vector<uint8_t> truncated = ReadFile(kLibraryPath);
    // Stops here if the library could not be read; otherwise the resize would pad an empty buffer
    // with zeros and test something else.
    ASSERT_GT(truncated.size(), 64u);
    // 64 bytes is exactly an Elf64_Ehdr. The header passes its checks, and the refusal comes from
    // the section headers that now lie beyond the end.
    truncated.resize(64);
    EXPECT_FALSE(DefinedDynamicFunctions(truncated).has_value());
}

}  // namespace
