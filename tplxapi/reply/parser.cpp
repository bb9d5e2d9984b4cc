#include "tplxapi/reply/parser.h"

#include <expat.h>
#include <sys/random.h>

#include <cstring>
#include <random>
#include <string_view>

#include "tplxapi/reply/content.h"

namespace {

// Separates a namespace URI from the local name. 0x01 is not a legal XML
// character, so it never occurs inside a URI.
constexpr XML_Char kNamespaceSeparator = '\x01';

std::string ParsingErrorText(unsigned long line, unsigned long column, std::string_view message) {
    std::string text = "XML Parsing error on line: ";
    text += std::to_string(line);
    text += ", column: ";
    text += std::to_string(column);
    text += ", error: ";
    text += message;
    return text;
}

// The salt of expat's attribute hash tables, drawn once per process. A reset
// parser left to draw its own would ask the kernel for randomness on every line.
unsigned long TamarindHashSalt() {
    static const unsigned long salt = [] {
        unsigned long value = 0;
        if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
            std::random_device device;
            value = (static_cast<unsigned long>(device()) << 32) ^ device();
        }
        // expat takes 0 as "draw one yourself".
        return value != 0 ? value : 1ul;
    }();
    return salt;
}

}  // namespace

// The expat reader and the per-line state its callbacks share.
struct TamarindExpat {
    XML_Parser parser = nullptr;
    TamarindContentHandler* content = nullptr;
    uint32_t depth = 0;
    uint32_t elements = 0;
    // Why a callback stopped the parse (expat itself then reports "parsing aborted").
    const char* abortReason = nullptr;

    ~TamarindExpat() {
        if (parser != nullptr) XML_ParserFree(parser);
    }

    void Abort(const char* reason) {
        if (abortReason == nullptr) abortReason = reason;
        XML_StopParser(parser, XML_FALSE);
    }

    static void XMLCALL OnStartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* self = static_cast<TamarindExpat*>(data);
        if (self->abortReason != nullptr) return;
        if (++self->depth > kTamarindMaxDepth) return self->Abort("elements nested too deep");
        if (++self->elements > kTamarindMaxElements) return self->Abort("too many elements");
        // The local name: what follows the last separator, found in the one pass
        // that also measures the name.
        const char* local = name;
        const char* end = name;
        for (; *end != '\0'; ++end) {
            if (*end == kNamespaceSeparator) local = end + 1;
        }
        self->content->StartElement(std::string_view(local, static_cast<size_t>(end - local)),
                                    TamarindAttributes(attributes));
    }

    static void XMLCALL OnEndElement(void* data, const XML_Char*) {
        auto* self = static_cast<TamarindExpat*>(data);
        if (self->depth > 0) --self->depth;
    }

    // The dialect has no document type: refusing it leaves no entity to expand.
    static void XMLCALL OnStartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<TamarindExpat*>(data)->Abort("a document type declaration is not allowed");
    }

    static void XMLCALL OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<TamarindExpat*>(data)->Abort("an entity declaration is not allowed");
    }

    // Readies the reader for a new line (a reset also clears the handlers).
    bool Reset() {
        if (!XML_ParserReset(parser, nullptr)) return false;
        XML_SetHashSalt(parser, TamarindHashSalt());
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, OnStartElement, OnEndElement);
        XML_SetStartDoctypeDeclHandler(parser, OnStartDoctype);
        XML_SetEntityDeclHandler(parser, OnEntityDecl);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        depth = 0;
        elements = 0;
        abortReason = nullptr;
        return true;
    }
};

CTamarindParser::CTamarindParser() : content_(std::make_unique<TamarindContentHandler>()) {}

CTamarindParser::~CTamarindParser() = default;

bool CTamarindParser::Initialize() {
    if (reader_) return true;
    auto reader = std::make_unique<TamarindExpat>();
    reader->parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
    if (reader->parser == nullptr) {
        lastError_ = kTamarindNoReader;
        return false;
    }
    reader->content = content_.get();
    reader_ = std::move(reader);
    return true;
}

void CTamarindParser::Uninitialize() {
    reader_.reset();
}

bool CTamarindParser::Parse(const char* line) {
    return Parse(line, line != nullptr ? std::strlen(line) : 0);
}

bool CTamarindParser::Parse(const char* line, size_t length) {
    if (line == nullptr || length == 0 || line[0] != '<') {
        lastError_ = kTamarindNotXml;
        return false;
    }
    if (!reader_) {
        lastError_ = kTamarindNoReader;
        return false;
    }
    content_->StartDocument();
    const std::string_view echoed(line, std::min(length, kTamarindMaxEchoedLine));
    if (length > kTamarindMaxLineLength) {
        lastError_ = ParsingErrorText(1, kTamarindMaxLineLength + 1, "reply line too long");
        lastError_.append(" ").append(echoed);
        return false;
    }
    if (!reader_->Reset()) {
        lastError_ = kTamarindNoReader;
        return false;
    }
    if (XML_Parse(reader_->parser, line, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK) return true;

    const char* message = reader_->abortReason;
    if (message == nullptr) message = XML_ErrorString(XML_GetErrorCode(reader_->parser));
    if (message == nullptr) message = "unknown error";
    // expat counts columns from 0; the reported column counts from 1.
    lastError_ = ParsingErrorText(XML_GetCurrentLineNumber(reader_->parser),
                                  XML_GetCurrentColumnNumber(reader_->parser) + 1, message);
    lastError_.append(" ").append(echoed);
    return false;
}

std::unique_ptr<MResponseTamarind> CTamarindParser::DetachResponse() {
    return content_->Detach();
}
