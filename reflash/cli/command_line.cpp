/*
 * Turns the argument list into a ParseRecord and passes some settings straight to the engine.
 * ParseCommandLine looks each argument up in kOptions, takes the following argument as its value
 * where the entry says so, and hands both to Parser::Handle. Two kinds of failure stay apart: a
 * bad argument sets usageError and reading goes on, while a nonzero engine code ends the reading
 * at once. The caller therefore has to look at both the return value and the record, and
 * CheckCommandLine is meant for the finished record.
 */
#include "reflash/cli/command_line.h"

#include <array>

#include "reflash/cli/numbers.h"
#include "reflash/output/messages.h"

namespace reflash {

namespace {

enum class Option {
    kReadConfig, kWriteConfig, kCrc, kFlash, kBllFlash, kInfo, kLockdown, kQuerySid, kWconfig,
    kI2c, kSmbus, kHidI2c, kSpi, kUsb, kPs2, kNative, kHidUsb, kInSystem,
    kAttention, kPullups, kSpeed, kTarget, kSlaveSelect, kBitRate, kByteDelay, kVdd, kVio, kVled, kVtx,
    kSerialNumber, kNetwork, kPort, kLumeTarget, kEraseTimeout, kEraseDelay, kResetDelay, kBusSelect,
    kBulkBlock, kTransaction,
    kTurbo, kCalcCrc, kKeepOn, kReportProgressNo, kPrePowerOnDelay, kPostPowerOnDelay, kPreemptUiEntry,
    kResetAttnTimeout, kOtaAttnTimeout, kOmitLockdown, kTestStatus, kConfigSelect, kLocale, kTddi,
    kSkipBlock, kExitAfterReset,
    kMoraine, kImageCheck, kPinMask, kPullupMask, kInternalDebug, kIgnored,
};

// takesValue decides whether ParseCommandLine consumes the next argument, so a wrong flag here
// would shift the reading of all that follows.
struct OptionName {
    const char* name;
    Option option;
    bool takesValue;
};

// Names are compared whole and without regard to case, and the first match wins. Two entries that
// differ only in case would hide the later one. Several names may share an option, as "-dev" and
// "-pre" do.
constexpr std::array kOptions = {
    OptionName{"-rc", Option::kReadConfig, true},
    OptionName{"-wc", Option::kWriteConfig, true},
    OptionName{"-crc", Option::kCrc, true},
    OptionName{"-flash", Option::kFlash, true},
    OptionName{"-bllFlash", Option::kBllFlash, true},
    OptionName{"-info", Option::kInfo, false},
    OptionName{"-lockdown", Option::kLockdown, true},
    OptionName{"-QuerySID", Option::kQuerySid, false},
    OptionName{"-Wconfig", Option::kWconfig, true},
    OptionName{"-i2c", Option::kI2c, true},
    OptionName{"-smbus", Option::kSmbus, true},
    OptionName{"-hidi2c", Option::kHidI2c, true},
    OptionName{"-spi", Option::kSpi, true},
    OptionName{"-usb", Option::kUsb, false},
    OptionName{"-ps2", Option::kPs2, false},
    OptionName{"-native", Option::kNative, false},
    OptionName{"-hidusb", Option::kHidUsb, false},
    OptionName{"-insystem", Option::kInSystem, false},
    OptionName{"-attn", Option::kAttention, true},
    OptionName{"-pullups", Option::kPullups, true},
    OptionName{"-speed", Option::kSpeed, true},
    OptionName{"-target", Option::kTarget, true},
    OptionName{"-ssb", Option::kSlaveSelect, true},
    OptionName{"-bitrate", Option::kBitRate, true},
    OptionName{"-bytedelay", Option::kByteDelay, true},
    OptionName{"-vdd", Option::kVdd, true},
    OptionName{"-vio", Option::kVio, true},
    OptionName{"-vled", Option::kVled, true},
    OptionName{"-vtx", Option::kVtx, true},
    OptionName{"-serialnumber", Option::kSerialNumber, true},
    OptionName{"-network", Option::kNetwork, true},
    OptionName{"-port", Option::kPort, true},
    OptionName{"-lumetarget", Option::kLumeTarget, true},
    OptionName{"-erasetimeout", Option::kEraseTimeout, true},
    OptionName{"-erasedelay", Option::kEraseDelay, true},
    OptionName{"-resetDelay", Option::kResetDelay, true},
    OptionName{"-bsr", Option::kBusSelect, true},
    OptionName{"-bulkBlock", Option::kBulkBlock, true},
    OptionName{"-transaction", Option::kTransaction, true},
    OptionName{"-turbo", Option::kTurbo, false},
    OptionName{"-calccrc", Option::kCalcCrc, false},
    OptionName{"-keepOn", Option::kKeepOn, false},
    OptionName{"-reportprogress-no", Option::kReportProgressNo, false},
    OptionName{"-prePowerOnDelay", Option::kPrePowerOnDelay, true},
    OptionName{"-postPowerOnDelay", Option::kPostPowerOnDelay, true},
    OptionName{"-preemptUIEntry", Option::kPreemptUiEntry, false},
    OptionName{"-resetAttnTimeout", Option::kResetAttnTimeout, true},
    OptionName{"-otaAttnTimeout", Option::kOtaAttnTimeout, true},
    OptionName{"-omitLockdown", Option::kOmitLockdown, true},
    OptionName{"-testStatus", Option::kTestStatus, true},
    OptionName{"-configSelect", Option::kConfigSelect, true},
    OptionName{"-locale", Option::kLocale, true},
    OptionName{"-TDDI", Option::kTddi, false},
    OptionName{"-skipSpeficBlock", Option::kSkipBlock, true},
    OptionName{"-exitAfterReset", Option::kExitAfterReset, false},
    OptionName{"-Moraine", Option::kMoraine, false},
    OptionName{"-imageMoraineCheck", Option::kImageCheck, true},
    OptionName{"-pinMask", Option::kPinMask, true},
    OptionName{"-pullupMask", Option::kPullupMask, true},
    OptionName{"-KivraInternalDebug", Option::kInternalDebug, false},
    OptionName{"-dev", Option::kIgnored, false},
    OptionName{"-pre", Option::kIgnored, false},
};

// The delays and time-outs set at once are milliseconds of a sleep or a wait:
// anything above a minute is a typing slip, not a setting.
constexpr uint32_t kLongestDelayMs = 60000;

// One extra leading dash is dropped, so "--flash" is looked up as "-flash", while "---flash"
// becomes "--flash" and finds nothing. The returned pointer refers to the static table and stays
// valid; null means an unknown option.
const OptionName* FindOption(std::string_view argument) {
    if (argument.size() > 2 && argument[0] == '-' && argument[1] == '-') argument.remove_prefix(1);
    for (const OptionName& entry : kOptions) {
        if (SameWord(argument, entry.name)) return &entry;
    }
    return nullptr;
}

// Holds references to the engine and to the caller's record, so both must outlive it. Its helpers
// report a bad argument through Refuse and keep return values for engine codes alone.
class Parser {
  public:
    Parser(const Engine& engine, FILE* out, ParseRecord* record) : engine_(engine), out_(out), r_(*record) {}

    uint32_t Handle(Option option, const std::string& value);

  private:
    void Refuse() { r_.usageError = true; }

    // The first command wins: a second one is a usage error and leaves the stored command and
    // argument as they were.
    void Choose(int command, const std::string& argument) {
        // "-Wconfig" takes the place of a command but leaves `command` at kCommandNone, so both
        // fields have to be tested to keep the two exclusive.
        if (r_.command != kCommandNone || r_.wconfigFile) return Refuse();
        r_.command = command;
        r_.commandArgument = argument;
        // An empty image or file argument names nothing: it would read as build 0.
        if (argument.empty()) Refuse();
    }

    void ChooseBare(int command) {
        if (r_.command != kCommandNone || r_.wconfigFile) return Refuse();
        r_.command = command;
    }

    // The protocol may change only from I2C, or stay the one already chosen.
    bool Select(int protocol, bool onlyFromI2c) {
        // The record starts on I2C, so I2C here means either chosen or not yet chosen. "-smbus 32
        // -smbus 33" passes because the second call finds its own protocol, and both addresses are
        // collected. "-usb -usb" is refused, since USB passes onlyFromI2c as true, and "-smbus 32
        // -hidi2c 33" is refused with SMBus kept.
        if (r_.protocol == kProtocolI2c || (!onlyFromI2c && r_.protocol == protocol)) {
            r_.protocol = protocol;
            return true;
        }
        Refuse();
        return false;
    }

    // ReadAddress serves only as a test here; the text itself is stored, even when it is refused.
    // I2C, SMBus and HID over I2C share this one list.
    void AddAddress(const std::string& value) {
        if (!ReadAddress(value)) Refuse();
        AddToPair(r_.addresses, value);
    }

    // Position carries the meaning, so values must be appended in the order given. A third value
    // is a usage error and the first two stay.
    void AddToPair(std::vector<std::string>& list, const std::string& value) {
        if (list.size() >= 2) return Refuse();
        list.push_back(value);
    }

    // The first value is kept; a repeat is a usage error even when it gives the same text.
    void StoreOnce(std::optional<std::string>& slot, const std::string& value) {
        if (slot) return Refuse();
        slot = value;
    }

    // A text that is no number, such as "3.3", still lands in the slot. Code that reads the slots
    // later must look at usageError first.
    void StoreNumberOnce(std::optional<std::string>& slot, const std::string& value) {
        if (!ReadDecimal(value)) Refuse();
        StoreOnce(slot, value);
    }

    // "true" or "false" to a flag of the engine; any other word is a usage error.
    uint32_t SetTruth(unsigned id, const std::string& value) {
        if (SameWord(value, "true")) return engine_.SetBool(id, true);
        if (SameWord(value, "false")) return engine_.SetBool(id, false);
        // The result stays 0 because ParseCommandLine takes any other value for an engine code and
        // would stop reading.
        Refuse();
        return 0;
    }

    // The engine is called only with a value in range: "60000" passes, while "60001" is over the
    // limit and "-5" or "+5" fails on its sign.
    uint32_t SetDelay(unsigned id, const std::string& value) {
        const std::optional<uint32_t> ms = ReadBoundedUnsigned(value, kLongestDelayMs);
        if (!ms) {
            Refuse();
            return 0;
        }
        return engine_.SetUint(id, *ms);
    }

    // A word other than the three known ones is no usage error: it goes to the engine as locale 0.
    // The line is printed before the engine is asked, so it appears even if the engine then
    // refuses.
    uint32_t SetLocale(const std::string& value) {
        int locale = 0;
        if (SameWord(value, "eng")) {
            locale = 1;
        } else if (SameWord(value, "chs")) {
            locale = 2;
        } else if (SameWord(value, "cht")) {
            locale = 3;
        }
        PrintLocaleLine(out_, locale);
        return engine_.SetInt(ROVINDEL_OPTIONS_LOCALE, locale);
    }

    // A plain number also switches the check on, so "0" means on with threshold 0, not off. The
    // option may repeat: "true" after a number puts the default threshold back, while "false"
    // leaves the threshold untouched.
    void SetImageCheck(const std::string& value) {
        if (SameWord(value, "true")) {
            r_.imageCheck = true;
            r_.imageThreshold = kDefaultImageThreshold;
        } else if (SameWord(value, "false")) {
            r_.imageCheck = false;
        } else if (const std::optional<int32_t> threshold = ReadDecimal(value)) {
            r_.imageCheck = true;
            r_.imageThreshold = *threshold;
        } else {
            Refuse();
        }
    }

    // A refused text leaves an earlier mask in place, and a valid repeat replaces it. "0x0" counts
    // as given, since CheckCommandLine tests whether a mask is present, not its value.
    void SetMask(std::optional<uint16_t>& mask, const std::string& value) {
        const std::optional<uint16_t> read = ReadMask(value);
        if (!read) return Refuse();
        mask = read;
    }

    const Engine& engine_;
    FILE* out_;
    ParseRecord& r_;
};

// Most cases only fill the record, break out and return 0. The others call the engine on the spot
// and return its code, so those settings take effect in argument order and are not undone when a
// later argument turns out to be wrong.
uint32_t Parser::Handle(Option option, const std::string& value) {
    switch (option) {
        case Option::kReadConfig: Choose(kCommandReadConfig, value); break;
        case Option::kWriteConfig: Choose(kCommandWriteConfig, value); break;
        case Option::kCrc: Choose(kCommandCrcCheck, value); break;
        case Option::kFlash: Choose(kCommandFirmwareUpdate, value); break;
        // Stored as the same command as "-flash"; only the engine flag tells the two apart.
        case Option::kBllFlash:
            Choose(kCommandFirmwareUpdate, value);
            return engine_.SetBool(FLASH_BLL, true);
        case Option::kInfo: ChooseBare(kCommandReadInfo); break;
        case Option::kLockdown: Choose(kCommandLockdown, value); break;
        case Option::kQuerySid: ChooseBare(kCommandQuerySensorId); break;
        case Option::kWconfig:
            if (r_.command != kCommandNone || r_.wconfigFile || value.empty()) {
                Refuse();
            } else {
                r_.wconfigFile = value;
            }
            break;

        case Option::kI2c:
            // The result of Select can be ignored because a refusal is already in the record; the
            // address is still checked and collected.
            Select(kProtocolI2c, false);
            AddAddress(value);
            break;
        case Option::kSmbus:
            Select(kProtocolSmbus, false);
            AddAddress(value);
            break;
        case Option::kHidI2c:
            Select(kProtocolHidOverI2c, false);
            AddAddress(value);
            break;
        case Option::kSpi:
            Select(kProtocolSpi, false);
            if (!ReadDecimal(value)) Refuse();
            AddToPair(r_.spiModes, value);
            break;
        case Option::kUsb: Select(kProtocolUsb, true); break;
        case Option::kPs2: Select(kProtocolPs2, true); break;
        case Option::kNative: Select(kProtocolNative, true); break;
        case Option::kHidUsb: Select(kProtocolHidOverUsb, false); break;
        case Option::kInSystem:
            // Before a protocol option the record says I2C, so "-insystem -hidi2c 32" is accepted
            // as well as the reverse order. If the protocol is still I2C at the end, the table in
            // CheckCommandLine refuses the option.
            if (r_.protocol != kProtocolI2c && r_.protocol != kProtocolHidOverI2c) Refuse();
            r_.inSystem = true;
            break;

        case Option::kAttention: AddToPair(r_.attention, value); break;
        case Option::kPullups: AddToPair(r_.pullups, value); break;
        case Option::kSlaveSelect: AddToPair(r_.slaveSelects, value); break;
        case Option::kSpeed: StoreNumberOnce(r_.speed, value); break;
        case Option::kTarget: StoreNumberOnce(r_.target, value); break;
        case Option::kBitRate: StoreNumberOnce(r_.bitRate, value); break;
        case Option::kByteDelay: StoreNumberOnce(r_.byteDelay, value); break;
        case Option::kVdd: StoreNumberOnce(r_.vdd, value); break;
        case Option::kVio: StoreNumberOnce(r_.vio, value); break;
        case Option::kVled: StoreNumberOnce(r_.vled, value); break;
        case Option::kVtx: StoreNumberOnce(r_.vtx, value); break;
        case Option::kSerialNumber: StoreNumberOnce(r_.serialNumber, value); break;
        case Option::kEraseTimeout: StoreNumberOnce(r_.eraseTimeout, value); break;
        case Option::kEraseDelay: StoreNumberOnce(r_.eraseDelay, value); break;
        case Option::kResetDelay: StoreNumberOnce(r_.resetDelay, value); break;
        case Option::kBusSelect: StoreNumberOnce(r_.busSelect, value); break;
        // These may repeat; the last one counts.
        case Option::kBulkBlock:
            // A repeat replaces the text, but the usage error from an earlier unreadable value
            // remains.
            if (!ReadDecimal(value)) Refuse();
            r_.bulkBlock = value;
            break;
        case Option::kTransaction:
            if (!ReadDecimal(value)) Refuse();
            r_.transaction = value;
            break;
        case Option::kNetwork: r_.networkAddress = value; break;
        case Option::kPort: r_.port = value; break;
        case Option::kLumeTarget: r_.lumeTarget = value; break;

        case Option::kTurbo:
            // Kept in the record as well as set in the engine, because CheckCommandLine later
            // tests it against the final protocol.
            r_.turbo = true;
            return engine_.SetBool(PS2_TURBO, true);
        case Option::kCalcCrc:
            r_.calculateCrc = true;
            return engine_.SetBool(CALCULATE_CRC, true);
        // The option asks for something not to happen, so it clears an engine flag instead of
        // setting one.
        case Option::kKeepOn: return engine_.SetBool(POWEROFF_ONEXIT, false);
        case Option::kReportProgressNo: return engine_.SetBool(REPRORT_PROGRESS, false);
        case Option::kPrePowerOnDelay: return SetDelay(PREPOWERON_DELAY, value);
        case Option::kPostPowerOnDelay: return SetDelay(POSTPOWERON_DELAY, value);
        case Option::kPreemptUiEntry: return engine_.SetBool(PREEMPTUIENTRY, true);
        case Option::kResetAttnTimeout: return SetDelay(RESET_ATTN_TIMEOUT, value);
        case Option::kOtaAttnTimeout: return SetDelay(BL_REFLASH_ATTN_TIMEOUT, value);
        case Option::kOmitLockdown: return SetTruth(OMIT_LOCKDOWN, value);
        case Option::kTestStatus: return SetTruth(ROVINDEL_OPTIONS_TEST_FLASHCOMMAND_STATUS, value);
        case Option::kConfigSelect:
            if (const std::optional<int32_t> selector = ReadDecimal(value)) {
                return engine_.SetInt(ROVINDEL_OPTIONS_CONFIG_SELECTOR, *selector);
            }
            Refuse();
            break;
        case Option::kLocale: return SetLocale(value);
        case Option::kTddi: return engine_.SetInt(ROVINDEL_OPTIONS_POWER_SEQUENCE, 1);
        case Option::kSkipBlock:
            if (const std::optional<int32_t> block = ReadDecimal(value)) {
                return engine_.SetUint(ROVINDEL_OPTIONS_SKIP_BLOCK, static_cast<unsigned>(*block));
            }
            Refuse();
            break;
        case Option::kExitAfterReset:
            r_.exitAfterReset = true;
            return engine_.SetBool(ROVINDEL_OPTIONS_EXIT_AFTER_RESET, true);

        case Option::kMoraine:
            r_.download = true;
            // Remembers that the option was given, which CheckCommandLine needs to refuse it
            // together with "-rc" or "-info".
            r_.moraineGiven = true;
            break;
        case Option::kImageCheck: SetImageCheck(value); break;
        case Option::kPinMask: SetMask(r_.pinMask, value); break;
        case Option::kPullupMask: SetMask(r_.pullupMask, value); break;
        case Option::kInternalDebug: r_.internalDebug = true; break;
        // Accepted without effect; without these entries the two names would count as unknown
        // options and raise a usage error.
        case Option::kIgnored: break;
    }
    return 0;
}

// Changes only A to Z, so matching does not depend on the C locale, and bytes outside ASCII pass
// through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameWord(std::string_view a, std::string_view b) {
    // The length test makes this a whole-word match and keeps b[i] within bounds in the loop.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Both texts must hold at least `count` characters, so a `count` larger than `word` gives false
// and not a shorter comparison. A `count` of 0 matches any two texts.
bool SamePrefix(std::string_view text, std::string_view word, size_t count) {
    if (text.size() < count || word.size() < count) return false;
    return SameWord(text.substr(0, count), word.substr(0, count));
}

uint32_t ParseCommandLine(const std::vector<std::string>& arguments, const Engine& engine, FILE* out,
                          ParseRecord* record) {
    Parser parser(engine, out, record);
    for (size_t i = 0; i < arguments.size(); ++i) {
        const OptionName* entry = FindOption(arguments[i]);
        if (entry == nullptr) {
            // Only the unknown argument itself is skipped. In "-foo 12" the "12" is looked up next
            // as an option of its own and fails too.
            record->usageError = true;
            continue;
        }
        std::string value;
        if (entry->takesValue) {
            if (i + 1 >= arguments.size()) {
                // "-Wconfig" with nothing after it is left alone.
                if (entry->option != Option::kWconfig) record->usageError = true;
                continue;
            }
            // The value is taken as it stands, even with a leading dash. That lets "-5" through as
            // a number, but it also makes "-flash -info" an update whose argument is "-info".
            // Advancing `i` keeps the value from being looked up as an option.
            value = arguments[++i];
        }
        // Later arguments stay unread after an engine refusal, so the record may then be only
        // partly filled.
        if (const uint32_t code = parser.Handle(entry->option, value); code != 0) return code;
    }
    return 0;
}

}  // namespace reflash
