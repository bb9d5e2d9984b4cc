/*
 * Turns the element starts of a reply into one reply object held in reply_. StartElement looks the
 * element up, reads its common attributes in one pass and hands both to StartKnownElement, which
 * replaces the reply, adds a child to a container or leaves things as they are. Error attributes
 * are then applied to the reply as a whole, with measure and target elements excepted. open_ is a
 * plain pointer into what reply_ owns, so the two must change together: whatever drops or hands
 * over the reply also clears open_. A caller begins with StartDocument, feeds the elements in
 * document order, since nesting is inferred from it, and takes the result with Detach.
 */
#include "tplxapi/reply/content.h"

#include <cstring>
#include <iterator>
#include <string>

#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/reply/decoders.h"
#include "tplxapi/reply/elements.h"
#include "tplxapi/reply/values.h"
#include "tplxapi/diagnostics/trace.h"

namespace {

// The unknown-element description is held in 255 characters.
constexpr size_t kMaxDescription = 255;

using ReplyPtr = std::unique_ptr<MResponseTamarind>;

// "target", "err_msg" (else "msg") and "err" into the reply. A message without
// "err" is a controller error.
void ReadCommonErrors(MResponseTamarind& reply, const TTamarindCommonAttributes& common) {
    // Without a numeric "target" the reply keeps the target it has, so a child element that names
    // none does not reset its container's target to 0.
    if (common.hasTarget) reply.SetTarget(common.target);
    const char* message = common.message;
    if (message != nullptr) reply.SetMessage(message);
    const char* err = common.err;
    if (err != nullptr) {
        uint32_t code = 0;
        // An "err" that is not a number still reports a failure: never let it read as success.
        reply.SetErrorCode(ParseReplyDecimal(err, code) ? code : static_cast<uint32_t>(EErrorController));
    } else if (message != nullptr) {
        reply.SetErrorCode(EErrorController);
    }
}

// An element the bridge reported as failed, or one without its status.
ReplyPtr ElementError(std::string_view name, const TamarindAttributes& attributes) {
    // EErrorControllerFailure is the starting code and stays when the element has neither "err"
    // nor a message. With err="12" code 12 is set over it, and with a message alone
    // EErrorController is.
    auto reply = std::make_unique<CRespControllerErr>(std::string(name), EErrorControllerFailure);
    ReadCommonErrors(*reply, ReadTamarindCommonAttributes(attributes));
    return reply;
}

// For example, ("targets", "capability") gives "Required field [targets] missing from
// <capability.../> response".
ReplyPtr MissingField(std::string_view attribute, std::string_view element) {
    std::string text = "Required field [";
    text.append(attribute).append("] missing from <").append(element).append(".../> response");
    return std::make_unique<CRespControllerErr>(std::move(text), EErrorTplxResponseMissingParameter);
}

// The text names "status" itself, so this fits checks of that attribute and no other.
ReplyPtr WrongValue(std::string_view element) {
    std::string text = "Wrong value in <";
    text.append(element).append(" status=\"...\"...> response");
    return std::make_unique<CRespControllerErr>(std::move(text), EErrorTplxResponseInvalidParameterValue);
}

// An absent attribute arrives as nullptr and equals nothing, so callers need no check of their
// own.
bool Equals(const char* value, const char* expected) {
    return value != nullptr && std::strcmp(value, expected) == 0;
}

// "state" is high when it is a leading part of "high" ("", "h", "hi", "hig", "high").
bool IsHigh(const char* state) {
    // Comparing over the length of state itself is what accepts a leading part: "hi" is compared
    // over two characters and matches, "low" differs at its first, and "higher" is turned away by
    // its length of 6.
    const size_t length = std::strlen(state);
    return length <= 4 && std::strncmp(state, "high", length) == 0;
}

// Status replies: absent -> element error (or a missing field when required),
// "ok" -> the reply, anything else -> wrong value.
template <typename T>
ReplyPtr StatusReply(std::string_view name, const TamarindAttributes& attributes, bool required) {
    // With required set, a missing status is reported as a missing field. Otherwise the element is
    // taken as a failure report and its own "err" and message are used. The match with "ok" is
    // exact, so "OK" is a wrong value.
    const char* status = attributes.Get("status");
    if (status == nullptr) return required ? MissingField("status", name) : ElementError(name, attributes);
    if (std::strcmp(status, "ok") == 0) return std::make_unique<T>();
    return WrongValue(name);
}

// A measurement given as a min-/max-/avg- trio.
ReplyPtr MeasureTrio(const char* name, const std::string& suffix, bool current,
                     const TamarindAttributes& attributes) {
    const std::string min = "min-" + suffix, max = "max-" + suffix, avg = "avg-" + suffix;
    // The bridge's firmware names the avg- attribute when max- is missing.
    if (attributes.Get(max) == nullptr) return MissingField(avg, "measure");
    // The callers choose the trio by its min- attribute and max- was tested above, so those two
    // are present here. A missing avg- is not tested and reaches ParseReplyFloat as nullptr.
    return std::make_unique<CRespMeasure>(name, current, ParseReplyFloat(attributes.Get(min)),
                                          ParseReplyFloat(attributes.Get(max)),
                                          ParseReplyFloat(attributes.Get(avg)));
}

ReplyPtr DebugReply(const TamarindAttributes& attributes) {
    const char* event = attributes.Get("event");
    if (event == nullptr) return MissingField("event", "debug");
    if (std::strcmp(event, "register") == 0) {
        const char* name = attributes.Get("name");
        const char* value = attributes.Get("value");
        const char* address = attributes.Get("addr");
        if (name == nullptr || value == nullptr || address == nullptr) return MissingField("event", "debug");
        uint32_t v = 0, a = 0;
        ParseReplyHex(value, v);
        ParseReplyHex(address, a);
        // The casts keep the low 16 bits of each number: a parsed 0x12345 is passed on as 0x2345.
        return std::make_unique<CRespDebugRegisterEvent>(name, static_cast<uint16_t>(a),
                                                         static_cast<uint16_t>(v));
    }
    if (std::strcmp(event, "printf") == 0) {
        const char* stream = attributes.Get("stream");
        if (stream == nullptr) return MissingField("event", "debug");
        // DecodePrintfData takes whole digit pairs, so a stream with an odd number of digits loses
        // its last one.
        return std::make_unique<CRespDebugFirmwarePrintfEvent>(DecodePrintfData(stream));
    }
    // Any other event name is passed through as it came; haltReason is nullptr when the element
    // has none.
    return std::make_unique<CRespDebugEvent>(event, attributes.Get("haltReason"));
}

ReplyPtr CapabilityReply(const TamarindAttributes& attributes) {
    // format stays kReflashFormatNone when "reflash" is absent or is neither "ihex" nor "srec".
    uint32_t targets = 0, gpios = 0, format = kReflashFormatNone;
    const char* targetsText = attributes.Get("targets");
    if (targetsText == nullptr) return MissingField("targets", "capability");
    ParseReplyDecimal(targetsText, targets);
    ParseReplyDecimal(attributes.Get("gios"), gpios);
    const char* reflash = attributes.Get("reflash");
    if (Equals(reflash, "ihex")) format = kReflashFormatIhex;
    if (Equals(reflash, "srec")) format = kReflashFormatSrec;
    return std::make_unique<CRespCapability>(targets, gpios, format);
}

void PrintDecodedBase64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Two digits for each byte, and a two-character line break for every 32 bytes, which is size /
    // 16. For 64 bytes this reserves 128 + 4 + 1 = 133 characters and 130 are used.
    text.reserve(bytes.size() * 2 + bytes.size() / 16 + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xF]);
        if (i != 0 && i % 32 == 0) text.append("\r\n");
    }
    DebugPrint("TplxApi: Decoded b64=%s", text.c_str());
}

}  // namespace

// A linear scan in which the first attribute of that name wins. The result points at the string in
// the caller's pairs, not at a copy, so it must not be kept longer than they live.
const char* TamarindAttributes::Get(std::string_view name) const {
    if (pairs_ == nullptr) return nullptr;
    const size_t length = name.size();
    for (const char* const* p = pairs_; p[0] != nullptr && p[1] != nullptr; p += 2) {
        // Compared in place, stopping at the first difference: most attributes
        // differ from the asked name in their first byte. A NUL in the attribute
        // name ends the loop, since the asked name holds none.
        const char* attribute = p[0];
        size_t i = 0;
        while (i < length && attribute[i] == name[i]) ++i;
        // Both names must end here. Asked for "min", the loop above also gets through the first
        // three characters of "min-devvolt"; the '-' found where the NUL should be rejects it.
        if (i == length && attribute[length] == '\0') return p[1];
    }
    return nullptr;
}

// The message and err pointers in the result borrow from the attribute strings, so the result is
// for use during the current element start.
TTamarindCommonAttributes ReadTamarindCommonAttributes(const TamarindAttributes& attributes) {
    // Every element start comes here: one pass, each attribute tested by its first byte.
    const char* target = nullptr;
    const char* errMsg = nullptr;
    const char* msg = nullptr;
    const char* err = nullptr;
    const char* const* pairs = attributes.Pairs();
    // The first attribute of each name counts, as with Get.
    for (const char* const* p = pairs; p != nullptr && p[0] != nullptr && p[1] != nullptr; p += 2) {
        const char* name = p[0];
        if (name[0] == 't') {
            if (target == nullptr && std::strcmp(name, "target") == 0) target = p[1];
        } else if (name[0] == 'e') {
            // "err" and "err_msg" share their first byte, so both are tested in this branch.
            if (err == nullptr && std::strcmp(name, "err") == 0) err = p[1];
            if (errMsg == nullptr && std::strcmp(name, "err_msg") == 0) errMsg = p[1];
        } else if (name[0] == 'm') {
            if (msg == nullptr && std::strcmp(name, "msg") == 0) msg = p[1];
        }
    }
    TTamarindCommonAttributes common;
    // hasTarget tells a numeric "target" from an absent or unreadable one, which the number alone
    // could not: target="0" is a real target.
    common.hasTarget = ParseReplyDecimal(target, common.target);
    // "err_msg" wins over "msg" whichever of them comes first in the element.
    common.message = errMsg != nullptr ? errMsg : msg;
    common.err = err;
    return common;
}

// The names must be non-null and distinct. An attribute fills one slot and the scan moves on, so a
// name listed twice would not get the same value in both slots.
void TamarindAttributes::GetAll(const char* const* names, const char** values, size_t count) const {
    // Cleared before the early return, so an element without attributes still leaves every value
    // as nullptr rather than unset.
    for (size_t i = 0; i < count; ++i) values[i] = nullptr;
    if (pairs_ == nullptr) return;
    for (const char* const* p = pairs_; p[0] != nullptr && p[1] != nullptr; p += 2) {
        for (size_t i = 0; i < count; ++i) {
            // The first attribute of each name counts, as with Get.
            if (values[i] == nullptr && p[0][0] == names[i][0] && std::strcmp(p[0], names[i]) == 0) {
                values[i] = p[1];
                break;
            }
        }
    }
}

void TamarindContentHandler::StartDocument() {
    open_ = nullptr;
    reply_.reset();
}

// Ownership passes to the caller and reply_ is left null, which lets a following rmi, mem or auto
// response element start a new root. open_ is cleared because its container now belongs to the
// caller.
std::unique_ptr<MResponseTamarind> TamarindContentHandler::Detach() {
    open_ = nullptr;
    return std::move(reply_);
}

void TamarindContentHandler::Replace(std::unique_ptr<MResponseTamarind> reply) {
    // The open container belongs to the reply being dropped.
    open_ = nullptr;
    // Since open_ has just been cleared, a case that starts a container must set open_ after this
    // call, not before.
    reply_ = std::move(reply);
}

void TamarindContentHandler::StartElement(std::string_view localName, const TamarindAttributes& attributes) {
    const TTamarindElement* element = FindTamarindElement(localName);
    if (element == nullptr) {
        std::string description = kTamarindUnknownElementText;
        description.append(localName);
        // An unknown element takes the place of whatever was built so far, a filled container
        // included.
        Replace(std::make_unique<CRespControllerErr>(std::string(CutReplyText(description, kMaxDescription)),
                                                     EErrorTplxResponseUnknownResponse));
    } else {
        const TTamarindCommonAttributes common = ReadTamarindCommonAttributes(attributes);
        StartKnownElement(element->code, element->name, attributes, common);
        // These two skip the shared error step: a target entry's "err" or message does not mark
        // the capability reply it belongs to. A measure that needs its error attributes has
        // already read them through ElementError.
        if (element->code == kTamarindMeasure || element->code == kTamarindTarget) return;
        // An error on any child marks the whole reply.
        if (reply_) ReadCommonErrors(*reply_, common);
        return;
    }
    // Reached for unknown elements alone, since the known branch has returned. Their "err" and
    // message are applied over the reply just made.
    if (reply_) ReadCommonErrors(*reply_, ReadTamarindCommonAttributes(attributes));
}

// Most cases build a new root through make. The rd and wr cases add to open_ and are ignored while
// it is null, and the rmi, mem and auto response cases start a root only when no reply is held.
void TamarindContentHandler::StartKnownElement(uint32_t code, std::string_view name,
                                               const TamarindAttributes& attributes,
                                               const TTamarindCommonAttributes& common) {
    const uint32_t target = common.target;
    // The target is set even when the element has none, which gives 0. It goes in before Replace
    // because the pointer is moved away there.
    auto make = [&](ReplyPtr reply) {
        reply->SetTarget(target);
        Replace(std::move(reply));
    };
    // Only container replies are made with the container flag.
    auto* container =
        reply_ && reply_->IsContainer() ? static_cast<CResponseContainerElement*>(reply_.get()) : nullptr;

    // container was worked out from the reply held on entry. make destroys that reply, so a case
    // must not use container after calling make.
    switch (code) {
        case kTamarindPs2:
        case kTamarindPacket:
        case kTamarindMep:
        case kTamarindAcw: {
            const char* pd = attributes.Get("pd");
            // DecodeHexData keeps an odd last digit as the high half of a final byte: "1A2" gives
            // 0x1A and 0x20.
            make(pd ? ReplyPtr(std::make_unique<CRespPacketData>(DecodeHexData(pd)))
                    : MissingField("pd", name));
            break;
        }
        case kTamarindCapability:
            make(CapabilityReply(attributes));
            break;
        case kTamarindTarget: {
            // The cast gives nullptr both for no reply and for a reply of another kind, so a
            // target element outside a capability is ignored.
            auto* capability = dynamic_cast<CRespCapability*>(reply_.get());
            if (capability == nullptr) break;
            TCapabilityTarget entry;
            const char* id = attributes.Get("id");
            const char* dl = attributes.Get("dl");
            const char* pl = attributes.Get("pl");
            // The first absent attribute in the order id, dl, pl is the one reported: an element
            // with only "id" is reported as missing "dl".
            const char* missing = id == nullptr   ? "id"
                                  : dl == nullptr ? "dl"
                                  : pl == nullptr ? "pl"
                                                  : nullptr;
            if (missing != nullptr) {
                // One bad entry replaces the whole capability reply with the error. Target
                // elements that follow then find no capability and leave the error in place.
                make(MissingField(missing, name));
                break;
            }
            ParseReplyDecimal(id, entry.id);
            entry.dl = dl;
            entry.pl = pl;
            capability->AddTarget(std::move(entry));
            break;
        }
        case kTamarindRmi:
            // As the first element, rmi is the root. Inside an auto response it becomes a child,
            // and under any other reply it is ignored.
            if (!reply_) {
                auto reg = std::make_unique<CRespReg>();
                // Taken before the move below, after which reg is empty.
                CResponseContainerElement* open = reg.get();
                make(std::move(reg));
                // Set after make, whose Replace clears open_.
                open_ = open;
            } else if (reply_->IsCode(kTamarindAutoResponse) && container != nullptr) {
                auto reg = std::make_unique<CRespReg>();
                reg->SetTarget(target);
                // From here on rd and wr elements go to this register container, no longer to an
                // earlier one in the same auto response. The pointer stays good after the move
                // because the object itself does not move.
                open_ = reg.get();
                container->AddChild(std::move(reg));
            }
            break;
        case kTamarindMem:
            // Unlike rmi, mem is accepted only as the root and is ignored inside an auto response.
            if (!reply_) {
                auto mem = std::make_unique<CResponseMemoryTransaction>();
                CResponseContainerElement* open = mem.get();
                make(std::move(mem));
                open_ = open;
            }
            break;
        case kTamarindAutoResponse:
            // open_ stays null here, so rd and wr elements placed directly in an auto response are
            // ignored until an rmi element opens a container.
            if (!reply_) make(std::make_unique<CResponseAuto>());
            break;
        case kTamarindRd: {
            if (open_ == nullptr) break;
            const char* data = attributes.Get("data");
            // "data" wins when both are present; "b64" is then not looked at.
            const char* b64 = data == nullptr ? attributes.Get("b64") : nullptr;
            const bool failed = common.err != nullptr;
            if (data == nullptr && b64 == nullptr) {
                // With no payload, a child is added only when the element reports an "err". A bare
                // rd adds nothing.
                if (failed) open_->AddChild(ElementError(name, attributes));
                break;
            }
            uint32_t status = 0;
            ParseReplyHex2(attributes.Get("status"), status);
            std::vector<uint8_t> bytes = data != nullptr ? DecodeHexData(data) : DecodeBase64Data(b64);
            if (b64 != nullptr && TraceDecodedBase64()) PrintDecodedBase64(bytes);
            auto read = std::make_unique<CRespRead>(std::move(bytes), status, b64 != nullptr);
            read->SetTarget(target);
            // A read can carry both bytes and an error: data="0102" with err="5" gives a child of
            // two bytes with code 5. StartElement then marks the enclosing reply with the same
            // error.
            if (failed) ReadCommonErrors(*read, common);
            open_->AddChild(std::move(read));
            break;
        }
        case kTamarindWr: {
            if (open_ == nullptr) break;
            const char* count = attributes.Get("count");
            // Unlike rd, a wr without its "count" adds an error child even when it has no "err".
            if (count == nullptr) {
                open_->AddChild(ElementError(name, attributes));
                break;
            }
            uint32_t value = 0;
            ParseReplyDecimal(count, value);
            auto write = std::make_unique<CRespWrite>(value);
            write->SetTarget(target);
            // The child does not take the element's error attributes; an "err" next to a count
            // shows on the enclosing reply, where StartElement puts it.
            open_->AddChild(std::move(write));
            break;
        }
        case kTamarindTx:
            make(StatusReply<CRespMepTx>(name, attributes, false));
            break;
        case kTamarindQuad: {
            const char* qd = attributes.Get("qd");
            make(qd ? ReplyPtr(std::make_unique<CRespQuadData>(DecodeHexData(qd)))
                    : MissingField("qd", name));
            break;
        }
        case kTamarindMeasure:
            // A "name" attribute decides first. Without it, the min- attribute that is present
            // picks the trio: "min-ledcurrent" gives a measure named "vled" with the current flag
            // set. With none of them the element is read as an error.
            if (const char* measured = attributes.Get("name")) {
                make(std::make_unique<CRespMeasure>(measured, false, ParseReplyFloat(attributes.Get("min")),
                                                    ParseReplyFloat(attributes.Get("max")),
                                                    ParseReplyFloat(attributes.Get("avg"))));
            } else if (attributes.Get("min-devvolt")) {
                make(MeasureTrio("vdd", "devvolt", false, attributes));
            } else if (attributes.Get("min-ledcurrent")) {
                make(MeasureTrio("vled", "ledcurrent", true, attributes));
            } else if (attributes.Get("min-devcurrent")) {
                make(MeasureTrio("vdd", "devcurrent", true, attributes));
            } else {
                make(ElementError(name, attributes));
            }
            break;
        case kTamarindProgram: {
            const char* status = attributes.Get("status");
            if (status == nullptr) {
                make(ElementError(name, attributes));
            } else if (std::strcmp(status, "next") == 0) {
                make(std::make_unique<CRespProgram>(0));
            } else if (std::strcmp(status, "done") == 0) {
                make(std::make_unique<CRespProgram>(1));
            } else {
                make(WrongValue(name));
            }
            break;
        }
        case kTamarindError:
        case kTamarindWaitOn:
            // Inside a container the error becomes a child in its place among the others, and
            // StartElement marks the container too. Otherwise it replaces the reply, and is named
            // "error" for both element kinds.
            if (container != nullptr) {
                container->AddChild(ElementError(name, attributes));
            } else {
                make(ElementError("error", attributes));
            }
            break;
        case kTamarindOk:
            make(std::make_unique<CRespOK>());
            break;
        case kTamarindLine: {
            const char* line = attributes.Get("name");
            const char* state = attributes.Get("state");
            make(std::make_unique<CRespLine>(line ? line : "unknown", IsHigh(state ? state : "")));
            break;
        }
        case kTamarindTrace: {
            const char* msg = attributes.Get("msg");
            make(std::make_unique<CRespTrace>(msg ? msg : ""));
            break;
        }
        case kTamarindAsic: {
            const char* dblk = attributes.Get("dblk");
            // DecodeAsicData widens each digit pair to its own 32-bit value and drops an odd last
            // digit: "abc" gives the single value 0xAB.
            make(dblk ? ReplyPtr(std::make_unique<CAsicProgrammingRead>(DecodeAsicData(dblk)))
                      : MissingField("dblk", name));
            break;
        }
        case kTamarindDebug:
            make(DebugReply(attributes));
            break;
        case kTamarindReset:
            make(StatusReply<CRespReset>(name, attributes, true));
            break;
        case kTamarindConfig:
            // A config element that follows a capability must not replace it, so it is read as a
            // status reply only when no capability is held.
            if (dynamic_cast<CRespCapability*>(reply_.get()) == nullptr) {
                make(StatusReply<CRespConfig>(name, attributes, false));
            }
            break;
        case kTamarindPower:
            make(StatusReply<CRespPower>(name, attributes, false));
            break;
        case kTamarindCalibrate:
            make(StatusReply<CRespCalibrate>(name, attributes, true));
            break;
        case kTamarindIdentify: {
            // The order here ties each name to its index in values and so to the field filled
            // below; a name added or moved needs the same change there. Absent attributes reach
            // CRespIdentify as nullptr.
            static constexpr const char* kNames[] = {"id",   "version",       "tplx",
                                                     "info", "boardRevision", "serialNumber"};
            const char* values[std::size(kNames)];
            attributes.GetAll(kNames, values, std::size(kNames));
            TIdentifyAttributes fields;
            fields.id = values[0];
            fields.version = values[1];
            fields.tplx = values[2];
            fields.info = values[3];
            fields.boardRevision = values[4];
            fields.serialNumber = values[5];
            make(std::make_unique<CRespIdentify>(fields));
            break;
        }
        case kTamarindGpio: {
            uint32_t input = 0;
            ParseReplyDecimal(attributes.Get("input"), input);
            make(std::make_unique<CRespGpioTest>(input));
            break;
        }
        // A code without a case leaves the reply as it is, though StartElement still applies the
        // element's error attributes to a reply already held.
        default:
            break;
    }
}
