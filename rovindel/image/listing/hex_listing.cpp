/*
 * Reads a text hex listing into an array of 16-bit words and a table of symbols, from which areas
 * and fields are later cut. Open opens the file, Read takes in its bytes, and Load stores them and
 * resets everything derived from them. Parse then walks the stored bytes through three states,
 * header, program words and symbols, so the file may be closed once Read has succeeded.
 * ReportFreeRom needs the parsed symbols to find its areas, while GetWordCount scans the raw bytes
 * by itself.
 */
#include "rovindel/image/listing/hex_listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/files/input_file.h"
#include "rovindel/image/download_settings.h"
#include "rovindel/image/listing/say.h"

namespace rovindel {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The hexadecimal number at `at` (at least one digit), saturating at `limit`;
// `at` moves past the digits.
bool ParseHex(const std::string& text, size_t* at, uint64_t limit, uint64_t* value) {
    size_t i = *at;
    uint64_t result = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        // Clamping at every digit keeps the product within 64 bits however long the number is;
        // once at `limit`, the result stays there.
        result = std::min(limit, result * 16 + static_cast<uint64_t>(HexDigit(text[i])));
    }
    if (i == *at) return false;
    *at = i;
    *value = result;
    return true;
}

// Whole-line comparisons in byte order, as the listing's section rules want.
bool After(const std::string& line, const char* word) {
    // "Program" alone does not sort after itself, but "Program words" does, and so does a line
    // that starts with a lower-case letter.
    return line.compare(word) > 0;
}

// Lies far above the 2^32 - 1 bytes Read accepts, so an overlong index saturates to a value that
// fails the range check instead of wrapping onto a valid word.
constexpr uint64_t kIndexLimit = uint64_t{1} << 40;

}  // namespace

KivraHex::KivraHex(ContainerTextSink sink) : sink_(std::move(sink)) {}

KivraHex::~KivraHex() = default;

int KivraHex::Open(const std::string& path) {
    // Drops the file of an earlier Open, so after a failure no old file is left for Read to pick
    // up.
    Close();
    // Read-only: the listing is never written, and a read-only listing must convert.
    // Only a regular file within the listing cap, checked before it is read.
    std::string reason;
    const int descriptor = platform::OpenInputFile(path, LocalListingCap(), reason);
    if (descriptor >= 0) {
        file_.reset(fdopen(descriptor, "rb"));
        // Once fdopen succeeds the stream owns the descriptor; only when it fails must the
        // descriptor be closed here.
        if (!file_) close(descriptor);
    }
    if (!file_) {
        // Only the size limit is reported with its own reason; other failures, fdopen's included,
        // read as "not found".
        if (descriptor >= 0 || reason.rfind("is larger than ", 0) != 0) {
            Say(sink_, "%s not found\n", path.c_str());
        } else {
            Say(sink_, "%s %s\n", path.c_str(), reason.c_str());
        }
        return -1;
    }
    path_ = path;
    return 0;
}

void KivraHex::Close() {
    file_.reset();
}

int KivraHex::Read() {
    if (!file_) return 2;
    struct stat status {};
    if (fstat(fileno(file_.get()), &status) != 0 || status.st_size < 0 ||
        static_cast<uint64_t>(status.st_size) > std::numeric_limits<uint32_t>::max()) {
        return 2;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size));
    std::rewind(file_.get());
    // A short read is a failure, and since Load is not reached, the contents loaded before stay in
    // place.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return 2;
    Load(std::move(bytes));
    return 0;
}

void KivraHex::Load(std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    // One slot per byte of text is more than word lines in sequence can fill. This size is also
    // the bound that ProgramLine and CopyWords check indexes against.
    words_.assign(bytes_.size(), 0xFFFF);
    symbols_ = SymbolTable{};
    pages_.clear();
    state_ = 0;
    position_ = 0;
    lineNumber_ = 0;
    bootloaderMajor_ = 255;
    loaded_ = true;
}

int KivraHex::Parse() {
    // Words the listing does not mention read as 0 after a parse, and ReportFreeRom counts them as
    // free.
    std::fill(words_.begin(), words_.end(), 0);
    position_ = 0;
    lineNumber_ = 0;
    state_ = 0;
    for (;;) {
        const int result = ParseLine();
        // 3 means the text has run out, the one successful end. A listing that stops before its
        // symbol section therefore parses too, only without symbols.
        if (result == 3) return 0;
        if (result == -1)
            Say(sink_, "error, line %zu of the hex listing is not a program word\n", lineNumber_);
        if (result != 0) return result;
    }
}

bool KivraHex::NextLine(std::string* line) {
    if (position_ >= bytes_.size()) return false;
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(position_);
    const auto end = std::find(begin, bytes_.end(), static_cast<uint8_t>('\n'));
    line->assign(begin, end);
    // A last line without its line feed is still a line: dropping it would
    // silently lose the listing's last word or symbol.
    position_ = end == bytes_.end() ? bytes_.size() : static_cast<size_t>(end - bytes_.begin()) + 1;
    // Accepts lines ended by carriage return and line feed, which would otherwise leave a stray
    // character in the text.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    ++lineNumber_;
    return true;
}

int KivraHex::ParseLine() {
    std::string line;
    if (!NextLine(&line)) return 3;
    if (line.empty()) return 0;
    switch (state_) {
        case 0:
            // The result 1 marks a text that does not start like a listing; Parse passes it on
            // without a message.
            if (!After(line, "Program")) return 1;
            state_ = 1;
            return 0;
        case 1:
            return ProgramLine(line);
        default:
            // A symbol line that is not understood is skipped and does not fail the parse.
            SymbolLine(line);
            return 0;
    }
}

int KivraHex::ProgramLine(const std::string& line) {
    size_t at = 0;
    uint64_t index = 0;
    uint64_t value = 0;
    bool holdsWord = ParseHex(line, &at, kIndexLimit, &index);
    if (holdsWord) {
        // Whatever stands between the index digits and the first space is passed over: "1F: A5C3"
        // and "1F  A5C3" both store 0xA5C3 at index 0x1F.
        const size_t space = line.find(' ');
        size_t valueAt = space == std::string::npos ? line.size() : space + 1;
        while (valueAt < line.size() && (line[valueAt] == ' ' || line[valueAt] == '\t')) ++valueAt;
        holdsWord = space != std::string::npos && ParseHex(line, &valueAt, 0xFFFFFFFFu, &value);
    }
    if (holdsWord) {
        if (index >= words_.size()) {
            Say(sink_, "error, word index %llX lies outside the hex listing\n",
                static_cast<unsigned long long>(index));
            return -1;
        }
        // Only the low 16 bits are kept, so 12345 stores 0x2345. If an index comes twice, the
        // later line wins.
        words_[index] = static_cast<uint16_t>(value);
        return 0;
    }
    // Only a line that holds no word can end the section: a word whose index
    // starts with a lower-case digit a-f sorts after "Symbol table" too.
    if (After(line, "Symbol table")) {
        state_ = 2;
        return 0;
    }
    return -1;
}

// The character after '=' picks the kind: NAME=$1F is a number, NAME=12 a symbol without value,
// and quoted text is kept only for names containing DOC_REG_LIST. Other lines are ignored.
void KivraHex::SymbolLine(const std::string& line) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals + 1 >= line.size()) return;
    const std::string name = line.substr(0, equals);
    const char kind = line[equals + 1];
    SymbolObject symbol;
    if (kind == '$') {
        size_t at = equals + 2;
        uint64_t value = 0;
        if (!ParseHex(line, &at, 0xFFFFFFFFu, &value)) return;
        symbol.kind = SymbolObject::Kind::kInteger;
        // Stored as signed 32 bits, so $FFFFFFFF becomes -1; readers that need the bit pattern
        // cast it back to unsigned.
        symbol.value = static_cast<int32_t>(static_cast<uint32_t>(value));
    } else if (kind >= '0' && kind <= '9') {
        symbol.kind = SymbolObject::Kind::kValueless;
    } else if (kind == '"') {
        if (name.find("DOC_REG_LIST") == std::string::npos) return;
        // Without its closing quote the text runs to the end of the line.
        const size_t close = line.find('"', equals + 2);
        symbol.kind = SymbolObject::Kind::kString;
        symbol.text =
            line.substr(equals + 2, close == std::string::npos ? std::string::npos : close - equals - 2);
    } else {
        return;
    }
    symbols_.Insert(name, std::move(symbol));
}

// Gives the highest index plus one, not the number of lines: indexes 0, 1 and 10 (hexadecimal)
// give 0x11. It does not depend on Parse, and returns 1 when no index is found.
uint32_t KivraHex::GetWordCount() const {
    uint64_t highest = 0;
    bool any = false;
    size_t position = 0;
    bool header = true;
    while (position < bytes_.size()) {
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(position);
        const auto end = std::find(begin, bytes_.end(), static_cast<uint8_t>('\n'));
        std::string line(begin, end);
        position = end == bytes_.end() ? bytes_.size() : static_cast<size_t>(end - bytes_.begin()) + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        size_t at = 0;
        uint64_t index = 0;
        // The first blank line, or one that does not start with a hex digit, ends the words. The
        // limit leaves room for the + 1 in the 32-bit result.
        if (line.empty() || !ParseHex(line, &at, 0xFFFFFFFEu, &index)) break;
        highest = any ? std::max(highest, index) : index;
        any = true;
    }
    return any ? static_cast<uint32_t>(highest + 1) : 1;
}

void KivraHex::ReportFreeRom() const {
    const struct {
        ListingAreaKind kind;
        const char* format;
    } areas[] = {
        {ListingAreaKind::kUiFirmware, "Free ROM UI  : %5d (%5.2f%%)\n"},
        {ListingAreaKind::kUiConfig, "Free ROM Cfg : %5d (%5.2f%%)\n"},
        {ListingAreaKind::kBootloaderImage, "Free ROM Boot: %5d (%5.2f%%)\n\n"},
    };
    for (const auto& area : areas) {
        const ListingArea located = LocateArea(area.kind);
        // An area that is absent or outside the listing is passed over without a message; this
        // also keeps a zero length out of the division below.
        if (located.length == 0 || located.start < 0 ||
            static_cast<uint64_t>(located.start) + static_cast<uint64_t>(located.length) > words_.size()) {
            continue;
        }
        const auto begin = words_.begin() + located.start;
        // A zero word counts as unused, whether the listing holds it or Parse filled it in: 250
        // zeros in 1000 words are reported as 250 (25.00%).
        const int64_t used = std::count_if(begin, begin + located.length, [](uint16_t w) { return w != 0; });
        const int64_t unused = located.length - used;
        Say(sink_, area.format, static_cast<int>(unused),
            100.0 * static_cast<double>(unused) / static_cast<double>(located.length));
    }
}

}  // namespace rovindel
