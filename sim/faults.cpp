/*
 * Turns the text of a bridge fault into a setting and back, hands that setting out one firing at a
 * time, and works out what a fault does to a reply. A text goes through ParseFaultSetting into
 * FaultState::Set; for a request, TakeForRequest then gives the fault if it applies, and PlanReply
 * combines it with the true reply into a list of delayed writes and flags. FaultState is the
 * shared part, and its mutex covers both the test and the countdown. PlanReply sends nothing and
 * keeps no state: it only describes the writes for its caller to carry out. The tables of mode
 * names serve parsing and describing alike, so both speak the same words.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>

#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// These limits are written out again as plain numbers in the error texts of ParseFaultSetting, so
// a change here needs one there; 16u << 20 is the 16777216 named for "long".
constexpr uint32_t kMaxDelayMs = 600000;
constexpr uint32_t kMaxPieces = 64;
constexpr uint32_t kDefaultGapMs = 20;
constexpr uint32_t kMaxGapMs = 10000;
constexpr uint32_t kDefaultLongLength = 5000;
constexpr uint32_t kMaxLongLength = 16u << 20;
constexpr const char* kDefaultErrMessage = "injected fault";

// Accepts plain decimal digits only: from_chars takes no blank, plus sign or 0x, and reports
// overflow as an error. *out is written only on success, so a default put there beforehand
// survives a refusal.
bool ParseFaultNumber(std::string_view word, uint32_t min, uint32_t max, uint32_t* out) {
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The pointer test refuses a word with a tail, such as "12x", where from_chars stops at the x
    // and still reports success.
    if (ec != std::errc() || ptr != word.data() + word.size() || value < min || value > max) return false;
    *out = value;
    return true;
}

struct ModeName {
    FaultKind kind;
    const char* name;
};

// Read in both directions, by ParseFaultSetting and by ModeNameOf. A kind left out cannot be
// chosen as a mode and would be described as "?"; kStrayGarbage, kStrayBlank and the
// kStrayRmiOther group are left out and come in only through "stray-apart".
constexpr ModeName kBridgeFaultModes[] = {
    {FaultKind::kNone, "none"},           {FaultKind::kSilent, "silent"},
    {FaultKind::kLate, "late"},           {FaultKind::kSplit, "split"},
    {FaultKind::kDouble, "double"},       {FaultKind::kLong, "long"},
    {FaultKind::kMalformed, "malformed"}, {FaultKind::kErr, "err"},
    {FaultKind::kOther, "other"},         {FaultKind::kOkToAll, "ok"},
    {FaultKind::kClose, "close"},         {FaultKind::kCloseAfterAccept, "close-after-accept"},
    {FaultKind::kRmiExtra, "rmi-extra"},  {FaultKind::kRmiLong, "rmi-long"},
    {FaultKind::kRmiShort, "rmi-short"},  {FaultKind::kRmiMismatch, "rmi-mismatch"},
    {FaultKind::kRmiEmpty, "rmi-empty"},  {FaultKind::kRmiMissing, "rmi-missing"},
    {FaultKind::kRmiErr, "rmi-err"},      {FaultKind::kRmiStatus, "rmi-status"},
    {FaultKind::kHold, "hold"},           {FaultKind::kStrayOk, "stray-ok"},
    {FaultKind::kStrayError, "stray-error"}, {FaultKind::kStrayRmi, "stray-rmi"},
    {FaultKind::kStrayUnknown, "stray-unknown"}, {FaultKind::kStrayApart, "stray-apart"},
    {FaultKind::kLateOk, "late-ok"},      {FaultKind::kSlow, "slow"},
    {FaultKind::kRefuse, "refuse"},
};

// The stray kinds "stray-apart KIND" names.
constexpr ModeName kStrayApartKinds[] = {
    {FaultKind::kStrayOk, "ok"},
    {FaultKind::kStrayError, "error"},
    {FaultKind::kStrayRmi, "rmi"},
    {FaultKind::kStrayUnknown, "unknown"},
    {FaultKind::kStrayGarbage, "garbage"},
    {FaultKind::kStrayBlank, "blank"},
    {FaultKind::kStrayRmiOther, "rmi-other"},
    {FaultKind::kStrayRmiFit, "rmi-fit"},
    {FaultKind::kStrayRmiSteps, "rmi-steps"},
};

constexpr uint8_t kOtherReadByte = 0xEE;

// The reply's <rmi> with its first read two bytes longer (an <rmi/> without a read): the answer
// of a longer read, which no read of the reply's length may take for its own.
std::string OtherReadLine(const std::optional<XmlElement>& reply) {
    // Starts as an empty <rmi/>, which is what goes out when the reply is missing or is another
    // element.
    XmlElement element{"rmi", {}, {}};
    if (reply && reply->name == "rmi") {
        element = *reply;
        for (auto& child : element.children) {
            if (child.name != "rd") continue;
            if (const std::string* hex = child.Get("data")) {
                child.Set("data", *hex + ToHex({kOtherReadByte, kOtherReadByte}));
            } else if (const std::string* b64 = child.Get("b64")) {
                // Base64 packs three bytes into four characters and may end in padding, so the
                // bytes are decoded, extended and encoded again instead of adding characters at
                // the end. Data that does not decode counts as empty, which leaves just the two
                // added bytes.
                std::vector<uint8_t> bytes = ParseBase64(*b64).value_or(std::vector<uint8_t>{});
                bytes.insert(bytes.end(), {kOtherReadByte, kOtherReadByte});
                child.Set("b64", ToBase64(bytes));
            }
            // Only the first read is changed; later ones keep their true bytes.
            break;
        }
    }
    return RenderElement(element) + "\n";
}

// The bytes of a read element, whichever encoding it carries.
std::vector<uint8_t> ReadElementBytes(const XmlElement& read) {
    if (const std::string* hex = read.Get("data")) return ParseHex(*hex).value_or(std::vector<uint8_t>{});
    if (const std::string* b64 = read.Get("b64")) return ParseBase64(*b64).value_or(std::vector<uint8_t>{});
    return {};
}

// A read element carrying `count` bytes of kOtherReadByte in the encoding of `like`.
XmlElement OtherBytesRead(const XmlElement& like, size_t count) {
    // Starts from a copy, so the other attributes of the read stay as they were and only the bytes
    // differ.
    XmlElement read = like;
    const std::vector<uint8_t> bytes(count, kOtherReadByte);
    if (like.Get("b64")) {
        read.Set("b64", ToBase64(bytes));
    } else {
        read.Set("data", ToHex(bytes));
    }
    return read;
}

// A line the bridge never sent for the line, that a client cannot tell from the reply by its
// shape: the reply's <rmi> with every read's bytes replaced (<rmi/> when the reply is no <rmi>).
std::string FittingReadLine(const std::optional<XmlElement>& reply) {
    XmlElement element{"rmi", {}, {}};
    if (reply && reply->name == "rmi") {
        element = *reply;
        for (auto& child : element.children) {
            // The number of bytes per read is kept: a read of 4 bytes becomes 4 bytes of 0xEE.
            if (child.name == "rd") child = OtherBytesRead(child, ReadElementBytes(child).size());
        }
    }
    return RenderElement(element) + "\n";
}

// As many bytes as the reply's first read carries, in two reads (its first half, then the rest):
// the answer of a line of two reads, which a read of one step may not take for its own.
std::string TwoStepReadLine(const std::optional<XmlElement>& reply) {
    XmlElement element{"rmi", {}, {}};
    if (reply && reply->name == "rmi") {
        element = *reply;
        auto& children = element.children;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i].name != "rd") continue;
            const size_t count = ReadElementBytes(children[i]).size();
            // Five bytes become 2 and 3, and a single byte becomes 0 and 1, so the total stays the
            // same. Both halves are built before children[i] is overwritten, since each needs the
            // original element.
            const XmlElement first = OtherBytesRead(children[i], count / 2);
            const XmlElement rest = OtherBytesRead(children[i], count - count / 2);
            children[i] = first;
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
            // Without this the loop would go on to the read just inserted and split it again.
            break;
        }
    }
    return RenderElement(element) + "\n";
}

// The unasked line a stray fault writes before the reply.
std::string StrayLine(FaultKind kind, const std::optional<XmlElement>& reply) {
    // Each line carries its own newline, so callers can put the reply directly behind it. A kind
    // that is no stray gives an empty string.
    switch (kind) {
        case FaultKind::kStrayGarbage:
            return "zzz\n";
        case FaultKind::kStrayBlank:
            return "\n";
        case FaultKind::kStrayRmiOther:
            return OtherReadLine(reply);
        case FaultKind::kStrayRmiFit:
            return FittingReadLine(reply);
        case FaultKind::kStrayRmiSteps:
            return TwoStepReadLine(reply);
        case FaultKind::kStrayOk:
            return RenderElement(OkReply()) + "\n";
        case FaultKind::kStrayError:
            return RenderElement(ErrorReply(500, "stray line")) + "\n";
        case FaultKind::kStrayRmi:
            return RenderElement(XmlElement{"rmi", {}, {}}) + "\n";
        case FaultKind::kStrayUnknown:
            return "<notice text=\"stray line\"/>\n";
        default:
            return std::string();
    }
}

const char* ModeNameOf(FaultKind kind) {
    for (const auto& mode : kBridgeFaultModes) {
        if (mode.kind == kind) return mode.name;
    }
    return "?";
}

// A name an element may carry: a letter, then letters, digits, '-' or '_'.
bool XmlName(std::string_view word) {
    // The cast matters: isalpha and isalnum are undefined for negative values, which a char above
    // 127 can have.
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// Joins the words from `first` on with single blanks (the free text of "err CODE TEXT").
std::string JoinFrom(const std::vector<std::string_view>& words, size_t first) {
    // Runs of blanks between the words are not kept: "err 5 a  b" gives the message "a b".
    std::string out;
    for (size_t i = first; i < words.size(); ++i) {
        if (!out.empty()) out += ' ';
        out.append(words[i]);
    }
    return out;
}

// True when the comma-separated `words` name `word`.
bool NamesWord(std::string_view words, std::string_view word) {
    // Compares whole pieces: for "rmi,info" the pieces are "rmi" and "info", so "rm" does not
    // match. The last piece has no comma behind it, and its length npos takes everything up to the
    // end.
    size_t start = 0;
    for (;;) {
        size_t end = words.find(',', start);
        if (words.substr(start, end == std::string_view::npos ? end : end - start) == word) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

// The word a fault's "on" filter is compared with: "target=2 rmi" gives "rmi", since one leading
// target= word is skipped. A line without a command gives an empty view.
std::string_view CommandWord(std::string_view line) {
    auto words = SplitWords(line);
    size_t i = 0;
    if (i < words.size() && words[i].substr(0, 7) == "target=") ++i;
    return i < words.size() ? words[i] : std::string_view();
}

// Reads "[once | count N] [on WORDS] MODE [ARGS]" from left to right with i as the cursor, so the
// prefixes are only understood in that order. On any failure it fills *error and returns nullopt,
// and no partial setting gets out.
std::optional<FaultSetting> ParseFaultSetting(std::string_view text, std::string* error) {
    auto words = SplitWords(text);
    FaultSetting setting;
    size_t i = 0;
    if (!TakeRepeatPrefix(words, &i, &setting.count)) {
        *error = "count needs a number from 1 to 1000000";
        return std::nullopt;
    }
    if (i < words.size() && words[i] == "on") {
        if (i + 1 >= words.size()) {
            *error = "on needs a command word";
            return std::nullopt;
        }
        // Taken as it stands, without a check against known commands. It may be a comma-separated
        // list, such as "rmi,info", which NamesWord takes apart when a request comes.
        setting.word = std::string(words[i + 1]);
        i += 2;
    }
    if (i >= words.size()) {
        *error = "missing fault mode";
        return std::nullopt;
    }
    std::string_view mode = words[i++];
    FaultSpec& fault = setting.fault;
    bool known = false;
    for (const auto& candidate : kBridgeFaultModes) {
        if (mode == candidate.name) {
            fault.kind = candidate.kind;
            known = true;
        }
    }
    if (!known) {
        *error = "unknown fault mode '" + std::string(mode) + "'";
        return std::nullopt;
    }
    // The cursor now stands on the first argument and args counts what is left, so each case has
    // to test args before it reads words[i].
    size_t args = words.size() - i;
    // Fills the error itself, so a caller only has to return. It is asked after the arguments are
    // parsed, so a bad value is reported ahead of a surplus one.
    auto too_many = [&](size_t allowed) {
        if (args > allowed) {
            *error = "too many arguments for " + std::string(mode);
            return true;
        }
        return false;
    };
    switch (fault.kind) {
        case FaultKind::kLate:
        case FaultKind::kLateOk:
        case FaultKind::kSlow:
            if (args < 1 || !ParseFaultNumber(words[i], 0, kMaxDelayMs, &fault.ms)) {
                *error = std::string(mode) + " needs a delay in milliseconds (0-600000)";
                return std::nullopt;
            }
            if (too_many(1)) return std::nullopt;
            break;
        case FaultKind::kSplit:
            if (args < 1 || !ParseFaultNumber(words[i], 2, kMaxPieces, &fault.pieces)) {
                *error = "split needs a piece count (2-64)";
                return std::nullopt;
            }
            // The default goes in first and is overwritten only by a second argument: "split 4"
            // waits 20 ms between pieces, and "split 4 0" does not wait.
            fault.gap_ms = kDefaultGapMs;
            if (args >= 2 && !ParseFaultNumber(words[i + 1], 0, kMaxGapMs, &fault.gap_ms)) {
                *error = "split gap must be 0-10000 milliseconds";
                return std::nullopt;
            }
            if (too_many(2)) return std::nullopt;
            break;
        case FaultKind::kLong:
            fault.length = kDefaultLongLength;
            if (args >= 1 && !ParseFaultNumber(words[i], 1, kMaxLongLength, &fault.length)) {
                *error = "long length must be 1-16777216 characters";
                return std::nullopt;
            }
            if (too_many(1)) return std::nullopt;
            break;
        case FaultKind::kErr:
        case FaultKind::kRmiErr:
        case FaultKind::kRefuse:
            if (args < 1 || !ParseFaultNumber(words[i], 0, 0xFFFFFFFFu, &fault.code)) {
                *error = std::string(mode) + " needs an error code";
                return std::nullopt;
            }
            // All words behind the code belong to the message, so this case has no limit on their
            // number.
            fault.message = args >= 2 ? JoinFrom(words, i + 1) : kDefaultErrMessage;
            break;
        case FaultKind::kStrayApart: {
            for (const auto& kind : kStrayApartKinds) {
                if (args >= 1 && words[i] == kind.name) fault.stray = kind.kind;
            }
            // A stray still at kNone means that the word was missing or matched no entry of
            // kStrayApartKinds.
            if (fault.stray == FaultKind::kNone) {
                *error =
                    "stray-apart needs a stray kind (ok, error, rmi, unknown, garbage, blank, rmi-other, rmi-fit, "
                    "rmi-steps)";
                return std::nullopt;
            }
            fault.gap_ms = kDefaultGapMs;
            if (args >= 2 && !ParseFaultNumber(words[i + 1], 0, kMaxGapMs, &fault.gap_ms)) {
                *error = "stray-apart gap must be 0-10000 milliseconds";
                return std::nullopt;
            }
            // The arguments go by position, so a delay before the stray line can only be given
            // together with the gap: "stray-apart ok 20 100" is a gap of 20 and a delay of 100.
            if (args >= 3 && !ParseFaultNumber(words[i + 2], 0, kMaxGapMs, &fault.stray_after_ms)) {
                *error = "stray-apart delay must be 0-10000 milliseconds";
                return std::nullopt;
            }
            if (too_many(3)) return std::nullopt;
            break;
        }
        case FaultKind::kOther: {
            if (args >= 1 && !XmlName(words[i])) {
                *error = "other takes an element name";
                return std::nullopt;
            }
            // The message field carries the element name for this mode. Left empty, it lets
            // PlanReply choose a name.
            if (args >= 1) fault.message = std::string(words[i]);
            if (too_many(1)) return std::nullopt;
            break;
        }
        case FaultKind::kRmiStatus:
            if (args < 1 || !ParseFaultNumber(words[i], 0, 255, &fault.code)) {
                *error = "rmi-status needs a status from 0 to 255";
                return std::nullopt;
            }
            if (too_many(1)) return std::nullopt;
            break;
        // The remaining modes, "none" among them, take no argument at all.
        default:
            if (too_many(0)) return std::nullopt;
            break;
    }
    // Prefixes mean nothing without a fault, so "once on rmi none" is stored and described as
    // plain "none".
    if (fault.kind == FaultKind::kNone) {
        setting.count = 0;
        setting.word.clear();
    }
    return setting;
}

// Writes the grammar that ParseFaultSetting reads, with defaults spelled out: "split 4" comes back
// as "split 4 20". A count of 0 has no prefix, since such a fault has no limit, and "count 1"
// comes back as "once".
std::string DescribeFault(const FaultSetting& setting) {
    const FaultSpec& fault = setting.fault;
    std::string out;
    if (setting.count == 1) {
        out = "once ";
    } else if (setting.count > 1) {
        out = "count " + std::to_string(setting.count) + " ";
    }
    if (!setting.word.empty()) out += "on " + setting.word + " ";
    out += ModeNameOf(fault.kind);
    switch (fault.kind) {
        case FaultKind::kLate:
        case FaultKind::kLateOk:
        case FaultKind::kSlow:
            out += " " + std::to_string(fault.ms);
            break;
        case FaultKind::kSplit:
            out += " " + std::to_string(fault.pieces) + " " + std::to_string(fault.gap_ms);
            break;
        case FaultKind::kLong:
            out += " " + std::to_string(fault.length);
            break;
        case FaultKind::kErr:
        case FaultKind::kRmiErr:
        case FaultKind::kRefuse:
            out += " " + std::to_string(fault.code) + " " + fault.message;
            break;
        case FaultKind::kRmiStatus:
            out += " " + std::to_string(fault.code);
            break;
        case FaultKind::kStrayApart:
            for (const auto& kind : kStrayApartKinds) {
                if (kind.kind == fault.stray) out += std::string(" ") + kind.name;
            }
            out += " " + std::to_string(fault.gap_ms);
            // Left out when zero, in keeping with its being an optional last argument.
            if (fault.stray_after_ms) out += " " + std::to_string(fault.stray_after_ms);
            break;
        case FaultKind::kOther:
            if (!fault.message.empty()) out += " " + fault.message;
            break;
        default:
            break;
    }
    return out;
}

// Replaces the count and the word filter along with the fault, so firings left over from the
// former setting are gone.
void FaultState::Set(const FaultSetting& setting) {
    std::lock_guard<std::mutex> lock(mutex_);
    setting_ = setting;
}

// Hands out a copy taken under the lock. Its count is the number of firings still left, as TakeIf
// counts down in the stored setting.
FaultSetting FaultState::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setting_;
}

// Rests on the order in which FaultKind is declared: a new rmi kind must stand between kRmiExtra
// and kRmiStatus, and no other kind may.
bool IsRmiFault(FaultKind kind) {
    return kind >= FaultKind::kRmiExtra && kind <= FaultKind::kRmiStatus;
}

// Tests and counts down under one lock, so two connections cannot both take the last firing. A
// request that the fault does not concern gets a default FaultSpec and uses up nothing, so "once"
// waits for the first one that fits.
FaultSpec FaultState::TakeIf(bool accept, bool rmi_reply, std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool concerns_accept = setting_.fault.kind == FaultKind::kCloseAfterAccept;
    // Splits the faults between the two callers: an accept can only take close-after-accept, and a
    // request can take everything but that.
    if (setting_.fault.kind == FaultKind::kNone || concerns_accept != accept) return FaultSpec{};
    if (IsRmiFault(setting_.fault.kind) && !rmi_reply) return FaultSpec{};
    // An accept has no command line yet, so the word filter is not applied to it.
    if (!accept && !setting_.word.empty() && !NamesWord(setting_.word, CommandWord(line))) return FaultSpec{};
    // Copied first, because the next line may wipe the setting. With "count 2" the first take
    // leaves 1 and the second reaches 0 and clears it; a count that was 0 from the start is never
    // lowered, so that fault stays until it is replaced.
    FaultSpec taken = setting_.fault;
    if (setting_.count > 0 && --setting_.count == 0) setting_ = FaultSetting{};
    return taken;
}

FaultSpec FaultState::TakeForRequest(bool rmi_reply, std::string_view line) {
    return TakeIf(false, rmi_reply, line);
}

bool FaultState::TakeCloseAfterAccept() {
    return TakeIf(true, false, {}).kind == FaultKind::kCloseAfterAccept;
}

// Works in three steps: change a copy of the reply element, render it and change the text, then
// lay the text out as writes. A fault that no switch names, such as kNone, gives the reply in one
// write without delay.
ReplyPlan PlanReply(const FaultSpec& fault, const std::optional<XmlElement>& reply) {
    ReplyPlan plan;
    // Comes ahead of the test for a missing reply, so the connection is closed even for a line
    // that gets no answer.
    if (fault.kind == FaultKind::kClose) {
        plan.close = true;
        return plan;
    }
    // No writes means that nothing is sent. A line without a reply ends here too, so it gets no
    // stray line either.
    if (fault.kind == FaultKind::kSilent || !reply) return plan;

    XmlElement element = *reply;
    if (IsRmiFault(fault.kind)) ShapeRmiReply(fault, &element);
    std::string line;
    switch (fault.kind) {
        case FaultKind::kErr:
            // Added to the true reply, whose name, children and other attributes stay; kRefuse
            // below puts an error reply in its place instead.
            element.Set("err", std::to_string(fault.code));
            element.Set("err_msg", fault.message);
            break;
        case FaultKind::kOther:
            // Without a given name, one is picked that differs from the true reply: "calibrate",
            // or "power" when the reply is itself a calibrate.
            element = XmlElement{!fault.message.empty()          ? fault.message
                                 : element.name == "calibrate" ? "power"
                                                               : "calibrate",
                                 {},
                                 {}};
            element.Set("status", "ok");
            break;
        case FaultKind::kOkToAll:
        case FaultKind::kLateOk:
            element = OkReply();
            break;
        case FaultKind::kRefuse:
            element = ErrorReply(fault.code, fault.message);
            break;
        default:
            break;
    }
    line = RenderElement(element);
    // The end tag of a container is its name and three more characters, so "</rmi>" takes off 3 +
    // 3 = 6.
    if (fault.kind == FaultKind::kMalformed) {
        // Drop "/>", or a container's end tag: an unclosed element either way.
        line.resize(line.size() - (element.children.empty() ? 2 : element.name.size() + 3));
    } else if (fault.kind == FaultKind::kLong) {
        // A pad attribute brings the line to the asked length when the reply is shorter.
        constexpr size_t kPadOverhead = sizeof(" pad=\"\"") - 1;
        // The attribute costs 7 characters besides its value. A reply of 40 characters and a
        // length of 5000 get 5000 - 40 - 7 = 4953 x's, which makes 5000 in all. A reply already
        // too long for that goes out unpadded.
        if (line.size() + kPadOverhead < fault.length) {
            element.Set("pad", std::string(fault.length - line.size() - kPadOverhead, 'x'));
            line = RenderElement(element);
        }
    }
    // Added only now, because the trimming above counts from the end of the element and the asked
    // length leaves the newline out.
    line += '\n';

    switch (fault.kind) {
        case FaultKind::kLate:
        case FaultKind::kLateOk:
            plan.writes.push_back({fault.ms, line});
            break;
        case FaultKind::kSlow:
            plan.writes.push_back({fault.ms, line});
            // This flag is all that sets the plan apart from that of kLate; the delay and the text
            // are the same.
            plan.pipelined = true;
            break;
        case FaultKind::kHold:
            plan.writes.push_back({0, line});
            plan.hold = true;
            break;
        case FaultKind::kStrayOk:
        case FaultKind::kStrayError:
        case FaultKind::kStrayRmi:
        case FaultKind::kStrayUnknown:
            // Both lines go into one write, in contrast to kStrayApart, which gives each its own.
            // The stray line is made from the true reply.
            plan.writes.push_back({0, StrayLine(fault.kind, reply) + line});
            break;
        case FaultKind::kStrayApart:
            // As a slow link or a USB bridge delivers them: the reply comes on its own.
            plan.writes.push_back({fault.stray_after_ms, StrayLine(fault.stray, reply)});
            plan.writes.push_back({fault.gap_ms, line});
            break;
        case FaultKind::kDouble:
            plan.writes.push_back({0, line + line});
            break;
        case FaultKind::kSplit: {
            // A line shorter than the asked number of pieces is cut into single characters, so no
            // write is empty.
            size_t pieces = std::min<size_t>(fault.pieces, line.size());
            size_t start = 0;
            for (size_t i = 0; i < pieces; ++i) {
                // Computing each end from the whole length spreads the remainder and makes the
                // last end the full size: 10 characters in 4 pieces end at 2, 5, 7 and 10. The
                // newline is thus in the last piece.
                size_t end = line.size() * (i + 1) / pieces;
                // The first piece goes without delay, and each later one carries the same gap, not
                // a growing sum.
                plan.writes.push_back({i == 0 ? 0 : fault.gap_ms, line.substr(start, end - start)});
                start = end;
            }
            break;
        }
        default:
            plan.writes.push_back({0, line});
            break;
    }
    return plan;
}

}  // namespace vbench
