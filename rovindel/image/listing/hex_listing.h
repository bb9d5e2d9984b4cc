#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rovindel/image/container/serialize.h"
#include "rovindel/image/listing/symbols.h"
#include "rovindel/image/listing/xxtea.h"

namespace rovindel {

class KivraImg10;

// The default values of one RMI page as a register list gives them: a count
// per register and the (address, value) entries in list order.
struct PageObject {
    uint8_t page = 0;
    std::array<uint16_t, 256> counts{};
    std::vector<std::pair<uint16_t, uint8_t>> entries;
};

// A word area of the listing, located through its configuration symbols.
struct ListingArea {
    int64_t start = 0;   // word index
    int64_t length = 0;  // in words, never negative
};

enum class ListingAreaKind {
    kUiFirmware,
    kUiConfig,
    kBootloaderImage,
    kBootloaderConfig,
    kDeviceConfig,
    kFlashConfig,
    kDisplayConfig,
    kExternalTouchAfeConfig,
    kCustomerSerialization,
    kGuestCode,
};

// A text hex listing: a header line, a program section of numbered 16-bit
// words ("00A0: 1B2C") and a symbol table (CFG_X=$1F). Reading is bounded by
// the file: the word array holds one word per byte of the listing, and a word
// index outside it is a bad line, never a write.
//
// Diagnostics go to the text sink (standard output by default). The listing
// file is only ever read.
class KivraHex {
  public:
    explicit KivraHex(ContainerTextSink sink = WriteToStandardOutput);
    ~KivraHex();
    KivraHex(const KivraHex&) = delete;
    KivraHex& operator=(const KivraHex&) = delete;

    // 0, or -1 after "%s not found\n". Closes an earlier file first.
    int Open(const std::string& path);
    void Close();
    // Reads the open file's bytes and makes the word array: 0, or 2 when no
    // file is open (or it cannot be read).
    int Read();
    // The same as Open and Read for bytes already in memory.
    void Load(std::vector<uint8_t> bytes);

    // 0 when the whole listing was read; 1 no header line; -1 a bad program line.
    int Parse();
    // 0 line handled, 1 header not found, -1 bad program line, 3 end of file.
    int ParseLine();
    // Highest word index of the leading run of program lines + 1.
    uint32_t GetWordCount() const;
    // Prints the unused (zero) words of the firmware, configuration and bootloader areas.
    void ReportFreeRom() const;

    // One field (types in fields.cpp): 0; 6 for a protocol descriptor when the
    // listing names no protocol; -1 when the symbols place the field outside
    // the listing's words (a message says which). An empty field is absent.
    // `capacity` bounds field 19 when non-zero. Unknown types leave `field` as it is.
    int GetField(int type, std::vector<uint8_t>* field, uint32_t capacity = 0);

    // Builds the container image of this listing into `image`: 0 or -1.
    int ConvertToImage(KivraImg10* image);
    // Writes this listing's guest code over the base image's: 0, 7 (lengths
    // differ) or the field's result.
    int ReplaceGuestCode(KivraImg10* base);

    ListingArea LocateArea(ListingAreaKind kind) const;
    XxteaKey GetFlashKey() const;
    // 16 bytes, or empty and 6 without a protocol.
    int GetProtocolDescriptor(std::vector<uint8_t>* descriptor) const;
    // The joined register list text.
    std::string GetRegisterList() const;
    // The PageContent bytes of one page object.
    static std::vector<uint8_t> PageContentBytes(const PageObject& page);

    const std::vector<uint16_t>& Words() const { return words_; }
    const SymbolTable& Symbols() const { return symbols_; }
    const std::vector<PageObject>& Pages() const { return pages_; }
    uint8_t BootloaderMajorVersion() const { return bootloaderMajor_; }
    size_t ByteCount() const { return bytes_.size(); }
    bool HasBytes() const { return loaded_; }
    const std::string& Path() const { return path_; }

  private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };

    bool NextLine(std::string* line);
    int ProgramLine(const std::string& line);
    void SymbolLine(const std::string& line);

    // Fields.
    bool CopyWords(const ListingArea& area, std::vector<uint8_t>* out, const char* what) const;
    int ChecksummedArea(ListingAreaKind kind, const char* what, std::vector<uint8_t>* out) const;
    int PlainArea(ListingAreaKind kind, const char* what, std::vector<uint8_t>* out) const;
    void Encipher(std::vector<uint8_t>* field) const;
    std::vector<uint8_t> LockdownBlock() const;
    int GuestCode(uint32_t capacity, std::vector<uint8_t>* out) const;
    size_t BuildPages();

    ContainerTextSink sink_;
    std::unique_ptr<FILE, FileCloser> file_;
    std::string path_;
    std::vector<uint8_t> bytes_;
    bool loaded_ = false;
    std::vector<uint16_t> words_;
    SymbolTable symbols_;
    std::vector<PageObject> pages_;
    int state_ = 0;  // 0 header, 1 program section, 2 symbol table
    size_t position_ = 0;
    size_t lineNumber_ = 0;
    uint8_t bootloaderMajor_ = 255;
};

// Stores the Fletcher-32 of `count` little-endian words at `destination`:
// sum1 (u16, little-endian), then sum2.
void StoreFletcher32(uint8_t* destination, const uint8_t* words, size_t count);

}  // namespace rovindel
