/*
 * Turns the stored text of the command-line options into calls on the engine, and stops at the
 * first value it refuses or the first error the engine returns. ApplySettings builds an Applier
 * for one run, and Run chains the steps with &&, so the order of the terms is the order in which
 * the engine receives the settings. A step returns true to go on, or false once Call or Refuse has
 * stored the outcome that Run hands back. An option absent from the record makes no engine call,
 * except that a network address without a port sends port 10001.
 */
#include "reflash/cli/settings.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "reflash/cli/command_line.h"
#include "reflash/cli/numbers.h"

namespace reflash {

namespace {

// Read at parse time already, so a stored number always reads here.
int32_t Number(const std::string& text) { return ReadDecimal(text).value_or(0); }

// Values are compared as unsigned, so a negative number is out of range.
bool InRange(int32_t value, uint32_t low, uint32_t high) {
    // For example, -1 becomes 4294967295, which lies above every upper bound used here, so one
    // pair of comparisons serves both signs.
    const uint32_t u = static_cast<uint32_t>(value);
    return u >= low && u <= high;
}

// Serves a single Run: the outcome starts as passed, and only Call and Refuse overwrite it. The
// record and the engine are held by reference and must outlive the object.
class Applier {
  public:
    Applier(const ParseRecord& record, const Engine& engine, FILE* err) : r_(record), engine_(engine), err_(err) {}

    SettingsOutcome Run();

  private:
    // One step: false ends the run with the outcome set.
    bool Call(uint32_t code) {
        // Zero is the engine's success and leaves the outcome untouched, so a chain without
        // failures ends with the initial kPassed.
        if (code == 0) return true;
        outcome_ = {SettingsOutcome::kEngineError, code};
        return false;
    }

    // The format arrives as a plain parameter, so each caller has to match its specifiers to the
    // arguments by hand: %d for a number, %s for a c_str(). It returns false so that a step can
    // end with "return Refuse(...)".
    template <typename... Args>
    bool Refuse(const char* format, Args... args) {
        std::fprintf(err_, format, args...);
        outcome_ = {SettingsOutcome::kRefused, 1};
        return false;
    }

    // A word of a two-value list, compared on its first `compared` characters.
    struct Word {
        const char* text;
        // A count below the word's length accepts a value that only shares the start: with 2 for
        // "low", the letters after "lo" do not matter.
        size_t compared;
        int value;
    };
    bool Words(const std::vector<std::string>& list, unsigned userId, unsigned bootloaderId,
               std::initializer_list<Word> words, const char* message);
    bool Addresses();
    bool SpiModes();
    bool Ranged(const std::optional<std::string>& text, uint32_t low, uint32_t high, const char* message,
                bool asUint, unsigned id);
    bool Network();

    const ParseRecord& r_;
    const Engine& engine_;
    FILE* err_;
    SettingsOutcome outcome_;
};

// The first entry goes to the UI option and the second to the bootloader option, so a single entry
// leaves the bootloader option alone. The list may hold two entries at most, one for each id.
// Entries are checked and sent one by one, so a bad second entry is refused after the first has
// already reached the engine. The message is used as a format and needs exactly one %s.
bool Applier::Words(const std::vector<std::string>& list, unsigned userId, unsigned bootloaderId,
                    std::initializer_list<Word> words, const char* message) {
    const unsigned ids[2] = {userId, bootloaderId};
    for (size_t i = 0; i < list.size(); ++i) {
        const Word* match = nullptr;
        for (const Word& word : words) {
            // The null test makes the first matching word win, so the order of the words matters
            // if two of them share their compared start.
            if (match == nullptr && SamePrefix(list[i], word.text, word.compared)) match = &word;
        }
        if (match == nullptr) return Refuse(message, list[i].c_str());
        if (!Call(engine_.SetInt(ids[i], match->value))) return false;
    }
    return true;
}

bool Applier::Addresses() {
    const char* name = "-i2c";
    // These I2C ids and the "-i2c" name stay in force for every protocol other than the two tested
    // below.
    unsigned ids[2] = {I2C_ADDRESS_UI, I2C_ADDRESS_BOOTLOADER};
    if (r_.protocol == kProtocolSmbus) {
        name = "-smbus";
        ids[0] = SMBUS_ADDRESS_UI;
        ids[1] = SMBUS_ADDRESS_BOOTLOADER;
    } else if (r_.protocol == kProtocolHidOverI2c) {
        name = "-hidi2c";
        ids[0] = HIDI2C_ADDRESS_UI;
        ids[1] = HIDI2C_ADDRESS_BOOTLOADER;
    }
    for (size_t i = 0; i < r_.addresses.size(); ++i) {
        const Address address = ReadAddress(r_.addresses[i]).value_or(Address{});
        // Both branches enforce the same limit and differ in how the message repeats the value:
        // hex 0x1FF is reported as 0x1FF, decimal 300 as 300.
        if (address.hex && address.value > 0xFF) {
            return Refuse("\"%s\" address argument specified must be 0 to 0xFF, saw 0x%02X\n", name,
                          static_cast<unsigned>(address.value));
        }
        if (!address.hex && (address.value < 0 || address.value > 255)) {
            return Refuse("\"%s\" address argument specified must be 0 to 255, saw %d\n", name,
                          static_cast<int>(address.value));
        }
        if (!Call(engine_.SetInt(ids[i], static_cast<int>(address.value)))) return false;
    }
    return true;
}

// Works by position as Words does: stored modes 0 and 4 send 0 to the UI option and then refuse
// the 4.
bool Applier::SpiModes() {
    const unsigned ids[2] = {SPI_MODE_UI, SPI_MODE_BOOTLOADER};
    for (size_t i = 0; i < r_.spiModes.size(); ++i) {
        const int32_t mode = Number(r_.spiModes[i]);
        if (!InRange(mode, 0, 3)) {
            return Refuse("\"-spi\" mode argument specified must be 0, 1, 2 or 3, saw %d\n", mode);
        }
        if (!Call(engine_.SetInt(ids[i], mode))) return false;
    }
    return true;
}

// Both bounds are inclusive, and an absent value passes without an engine call. The message needs
// exactly one %d for the refused number. The caller picks the setter with asUint, which has to
// suit the option behind the id.
bool Applier::Ranged(const std::optional<std::string>& text, uint32_t low, uint32_t high, const char* message,
                     bool asUint, unsigned id) {
    if (!text) return true;
    const int32_t value = Number(*text);
    if (!InRange(value, low, high)) return Refuse(message, value);
    return Call(asUint ? engine_.SetUint(id, static_cast<unsigned>(value)) : engine_.SetInt(id, value));
}

// Sends the address first, then the port, then the connection target. The port and the target both
// depend on an address; if both are given without one, the port message is the one printed.
bool Applier::Network() {
    if (r_.networkAddress) {
        if (!Call(engine_.SetText(NETWORK_ADDRESS, *r_.networkAddress))) return false;
        if (!Call(engine_.SetText(PORT, r_.port.value_or("10001")))) return false;
    } else if (r_.port) {
        return Refuse("Port %s Without Network Address", r_.port->c_str());
    }
    if (r_.lumeTarget) {
        if (!r_.networkAddress) return Refuse("%s", "Network Address/Port NOT available");
        // Left without a value here because each branch below either sets it or returns.
        bool windows;
        if (SameWord(*r_.lumeTarget, "android")) {
            windows = false;
        } else if (SameWord(*r_.lumeTarget, "windows")) {
            windows = true;
        } else {
            return Refuse("Invalid Lume target '%s'", r_.lumeTarget->c_str());
        }
        if (!Call(engine_.SetBool(ROVINDEL_OPTIONS_LUME_CONNECTION, windows))) return false;
    }
    return true;
}

// Settings sent before a failure are not taken back; the caller learns of the failure only through
// the outcome.
SettingsOutcome Applier::Run() {
    // Any other protocol, HID over I2C included, has its speed sent under the SMBus id.
    const bool i2c = r_.protocol == kProtocolI2c;
    // An optional term reads "absent or sent", so a missing value counts as passed and the chain
    // goes on. The numbers in the word lists follow no common pattern: "low" is 1 for both
    // attention and slave select, but "high" is 2 for attention and 0 for slave select, and "yes"
    // is 0 for pullups. Moving a term changes both the order of the engine calls and which of
    // several bad values is reported.
    const bool passed =
        Words(r_.attention, ROVINDEL_OPTIONS_ATTENTION_UI, ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER,
              {{"none", 4, 0}, {"low", 2, 1}, {"high", 2, 2}},
              "Error: \"-attn\" attention type argument specified must be \"none\", \"low\", or \"high\", saw "
              "\"%s\"\n") &&
        Words(r_.pullups, PULLUP_UI, PULLUP_BOOTLOADER, {{"yes", 2, 0}, {"no", 2, 1}},
              "Error: \"-pullup\" pullup argument specified must be \"yes\", or \"no\", saw \"%s\"\n") &&
        Addresses() &&
        (!r_.target || Call(engine_.SetInt(TARGET, Number(*r_.target)))) &&
        (!r_.speed || (Number(*r_.speed) == 100 || Number(*r_.speed) == 400
                           ? Call(engine_.SetInt(i2c ? I2C_SPEED : SMBUS_SPEED, Number(*r_.speed)))
                           : Refuse("\"-speed\" argument specified must be 100 or 400, saw %d\n", Number(*r_.speed)))) &&
        SpiModes() &&
        Words(r_.slaveSelects, SPI_SSB_UI, SPI_SSB_BOOTLOADER, {{"low", 2, 1}, {"high", 2, 0}},
              "Error: \"-ssb\" slave select level argument specified must be \"low\", or \"high\", saw \"%s\"\n") &&
        Ranged(r_.bitRate, 190, 6000, "\"-bitRate\" bit rate argument specified must be between 190 to 6000, saw %d\n",
               false, SPI_BITRATE) &&
        Ranged(r_.byteDelay, 0, 65536,
               "\"-byteDelay\" byte delay argument specified must be between 0 to 65536, saw %d\n", true,
               SPI_BYTEDELAY) &&
        Ranged(r_.vdd, 0, 5000, "\"-vdd\" argument specified must be between 0 mV and 5000 mV, saw %d\n", false,
               VOLTAGE_VDD) &&
        Ranged(r_.vio, 0, 5000, "\"-vio\" argument specified must be between 0 mV and 5000 mV, saw %d\n", false,
               VOLTAGE_VIO) &&
        Ranged(r_.vled, 0, 5000, "\"-vled\" argument specified must be between 0 mV and 5000 mV, saw %d\n", false,
               VOLTAGE_VLED) &&
        Ranged(r_.vtx, 0, 5000, "\"-vtx\" argument specified must be between 0 mV and 5000 mV, saw %d\n", false,
               VOLTAGE_VTX) &&
        (!r_.serialNumber || Call(engine_.SetInt(SERIAL_NUMBER, Number(*r_.serialNumber)))) && Network() &&
        Ranged(r_.eraseTimeout, 0, 20000,
               "\"-erasetimeout\" argument specified must be between 0 msec and 20000 msec, saw %d\n", true,
               ERASE_TIMEOUT) &&
        Ranged(r_.eraseDelay, 0, 20000,
               "\"-erasedelay\" argument specified must be between 0 msec and 20000 msec, saw %d\n", true,
               ERASE_DELAY) &&
        Ranged(r_.resetDelay, 0, 20000,
               "\"-resetDelay\" argument specified must be between 0 msec and 20000 msec, saw %d\n", true,
               RESET_DELAY) &&
        Ranged(r_.busSelect, 0, 8, "\"-bsr\" argument specified must be between 0 and 8, saw %d\n", false,
               VOLTAGE_BSR) &&
        (!r_.bulkBlock || Call(engine_.SetInt(ROVINDEL_OPTIONS_BULK_BLOCK, Number(*r_.bulkBlock)))) &&
        (!r_.transaction || Call(engine_.SetInt(ROVINDEL_OPTIONS_BULK_BYTES, Number(*r_.transaction)))) &&
        (!r_.inSystem || Call(engine_.SetBool(ROVINDEL_OPTIONS_INSYSTEM, true)));
    if (!passed) return outcome_;
    // This only warns and leaves the outcome as passed. It is reached only after the whole chain
    // has succeeded, so a refused value hides it.
    if (r_.calculateCrc && r_.command != kCommandWriteConfig) {
        std::fputs("Warning: \"-calccrc\" specified without \"-wc\", ignoring it\n", err_);
    }
    // The protocol goes last, after the settings that belong to it. For I2C no call is made, and
    // the engine keeps the protocol it already has.
    if (r_.protocol != kProtocolI2c && !Call(engine_.SetInt(PHYSICAL_PROTOCOL, r_.protocol))) return outcome_;
    return outcome_;
}

}  // namespace

SettingsOutcome ApplySettings(const ParseRecord& record, const Engine& engine, FILE* err) {
    return Applier(record, engine, err).Run();
}

}  // namespace reflash
