#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/xml_reply.h"

namespace vbench {

enum class FaultKind {
    kNone,
    kSilent,            // the line is read and never answered
    kLate,              // the reply is written after `ms`
    kSplit,             // the reply line goes out in `pieces` writes, `gap_ms` apart
    kDouble,            // the reply twice, in one write
    kLong,              // the reply padded to a line of `length` characters
    kMalformed,         // the reply with its closing "/>" cut off
    kErr,               // the expected element carrying err=`code` and err_msg=`message`
    kOther,             // a different element (`message`, or calibrate / power), status ok
    kOkToAll,           // <ok/> in place of any reply
    kClose,             // the connection is closed instead of replying
    kCloseAfterAccept,  // each new connection is closed right after accept
    kHold,              // the reply is held back until the next line arrives, then goes out first
    // A line the bridge was not asked for, written just before the reply.
    kStrayOk,       // <ok/>
    kStrayError,    // <error err="500" err_msg="stray line"/>
    kStrayRmi,      // <rmi/>
    kStrayUnknown,  // an element no command answers with
    // Stray lines that only go out apart from the reply (kStrayApart).
    kStrayGarbage,   // "zzz": no XML at all
    kStrayBlank,     // an empty line
    kStrayRmiOther,  // the reply's <rmi> with its first read two bytes longer: another read's answer
    kStrayRmiFit,    // the reply's <rmi> with other bytes: fits the line exactly, as its answer would
    kStrayRmiSteps,  // the reply's <rmi> with its first read's bytes in two reads: as many bytes, another shape
    // The stray line of `stray` and the reply in two writes, `gap_ms` apart.
    kStrayApart,
    // Reply-shape faults of register transactions; they act on <rmi> replies only.
    kRmiExtra,     // one more step element than the line asked for
    kRmiLong,      // the first read carries one byte more than asked for
    kRmiShort,     // the first read carries one byte less than asked for
    kRmiMismatch,  // the first write's element is an <rd> (or the first read's a <wr>)
    kRmiEmpty,     // <rmi/> with no step elements
    kRmiMissing,   // the last step element left out
    kRmiErr,       // the first step element carrying err=`code` and err_msg=`message`
    kRmiStatus,    // every read carrying status `code`
    kLateOk,       // <ok/> in place of the reply, written after `ms`
    // A slow bridge: the reply goes out `ms` after its line came, in order behind the replies
    // before it, while the lines after it are read and answered on time behind it.
    kSlow,
    kRefuse,  // <error err=`code` err_msg=`message`/> in place of the reply
};

bool IsRmiFault(FaultKind kind);

struct FaultSpec {
    FaultKind kind = FaultKind::kNone;
    uint32_t ms = 0;
    uint32_t pieces = 0;
    uint32_t gap_ms = 0;
    uint32_t length = 0;
    uint32_t code = 0;
    std::string message;
    FaultKind stray = FaultKind::kNone;  // kStrayApart: which stray line goes first
    uint32_t stray_after_ms = 0;          // kStrayApart: the stray's delay after the line came
};

// A fault and how many times it fires (0: until it is changed), on every line or only on the
// lines of some command words (`on WORD[,WORD...]`; "identify", "power", "rmi", ...).
struct FaultSetting {
    FaultSpec fault;
    uint32_t count = 0;
    std::string word;
};

// The command word of a line: the first word after an optional "target=N" ("" for an empty line).
std::string_view CommandWord(std::string_view line);

// Parses "MODE ARGS", "once MODE ARGS" or "count N MODE ARGS" (the text after "fault ").
std::optional<FaultSetting> ParseFaultSetting(std::string_view text, std::string* error);
std::string DescribeFault(const FaultSetting& setting);

// The active fault, shared by every connection. Requests and accepts draw from it; a counted fault
// falls back to none once used up.
class FaultState {
  public:
    void Set(const FaultSetting& setting);
    FaultSetting Current() const;
    // The fault for the next request line (none while the active fault concerns accepts, concerns
    // register transactions and the reply is not one, or names another command word than the line's).
    FaultSpec TakeForRequest(bool rmi_reply = false, std::string_view line = {});
    // True when the next accepted connection is to be closed at once.
    bool TakeCloseAfterAccept();

  private:
    FaultSpec TakeIf(bool accept, bool rmi_reply, std::string_view line);

    mutable std::mutex mutex_;
    FaultSetting setting_;
};

struct WriteStep {
    uint32_t delay_ms = 0;  // waited before the write
    std::string bytes;
};

struct ReplyPlan {
    std::vector<WriteStep> writes;
    // The first write's delay counts from the line's arrival, and the lines after it do not wait
    // for it (a slow bridge); else the bridge is busy with this line for the whole delay.
    bool pipelined = false;
    bool close = false;  // close the connection after the writes
    bool hold = false;   // keep the writes until the next line arrives, then make them first
};

// Reshapes an <rmi> reply for one of the kRmi* faults.
void ShapeRmiReply(const FaultSpec& fault, XmlElement* reply);

// Turns the reply a line earned (or none) and the fault drawn for it into the writes to make.
ReplyPlan PlanReply(const FaultSpec& fault, const std::optional<XmlElement>& reply);

}  // namespace vbench
