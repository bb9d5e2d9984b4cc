#include "quorin/classify/checker.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/files/input_file.h"

namespace quorin {

namespace {

int32_t OutcomeOf(bool matched) {
    return matched ? PropertyChecker::Matched : PropertyChecker::NotMatched;
}

size_t LengthOf(const Property& property) { return static_cast<size_t>(std::max<int32_t>(property.length, 0)); }

// Reads up to `length` bytes of the file into `bytes`; bytes past the end of a
// shorter file keep what they held. Only a regular file is opened (a FIFO or a
// device named there never blocks the reader); a longer one is fine, as only
// its first bytes are compared.
bool ReadPredefinedFile(const std::string& path, uint8_t* bytes, size_t length, std::string& reason) {
    const int fd = platform::OpenInputFile(path, std::numeric_limits<uint64_t>::max(), reason);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < length) {
        const ssize_t got = read(fd, bytes + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            ok = false;
        }
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return ok;
}

}  // namespace

void StringPropertyChecker::SetCondition(const char* text, Comparison comparison) {
    if (!text) return;
    predefined_ = text;
    comparison_ = comparison;
    conditionSet = true;
}

int32_t StringPropertyChecker::Check() {
    if (!conditionSet || !property->IsRetrieved()) return outcome;
    const std::string* value = property->GetString();
    outcome = OutcomeOf(Compare(comparison_, value ? *value : std::string(), predefined_));
    return outcome;
}

ByteArrayPropertyChecker::ByteArrayPropertyChecker(Property* checked)
    : PropertyChecker(checked), predefined_(checked ? LengthOf(*checked) : 0, 0) {
    if (auto* bytes = dynamic_cast<ByteArrayProperty*>(checked)) folder_ = bytes->folder;
}

void ByteArrayPropertyChecker::SetCondition(const uint8_t* bytes, Comparison comparison) {
    if (!bytes) return;
    predefined_.assign(bytes, bytes + LengthOf(*property));
    comparison_ = comparison;
    conditionSet = true;
}

void ByteArrayPropertyChecker::SetConditionFile(const char* fileName, Comparison comparison) {
    if (!fileName) return;
    fileName_ = fileName;
    comparison_ = comparison;
    conditionSet = true;
}

int32_t ByteArrayPropertyChecker::Check() {
    if (!conditionSet || !property->IsRetrieved()) return NotEvaluated;
    // A read may have grown the property since the condition was set.
    const size_t length = LengthOf(*property);
    predefined_.resize(length, 0);
    problem.clear();
    if (!fileName_.empty()) {
        // A name from the root is the user's own path; only a relative one is
        // taken from the program's folder.
        const std::string path = fileName_.front() == '/' ? fileName_ : folder_ + fileName_;
        if (!ReadPredefinedFile(path, predefined_.data(), length, problem)) {
            problem = "Predefined value file \"" + path + "\" can't be read: " + problem;
            return NotEvaluated;
        }
    }
    const uint8_t* value = property->GetBytes();
    outcome = OutcomeOf(value && Compare(comparison_, value, predefined_.data(), static_cast<int32_t>(length)));
    return outcome;
}

namespace {

template <class Checker, typename Value>
std::shared_ptr<PropertyChecker> MakeWithCondition(Property* property, Value value, Comparison comparison) {
    auto checker = std::make_shared<Checker>(property);
    checker->SetCondition(value, comparison);
    return checker;
}

}  // namespace

std::shared_ptr<PropertyChecker> MakeBoolPropertyChecker(Property* property, bool value, Comparison comparison) {
    return MakeWithCondition<BoolPropertyChecker>(property, value, comparison);
}

std::shared_ptr<PropertyChecker> MakeIntPropertyChecker(Property* property, int32_t value, Comparison comparison) {
    return MakeWithCondition<IntPropertyChecker>(property, value, comparison);
}

std::shared_ptr<PropertyChecker> MakeStringPropertyChecker(Property* property, const char* text,
                                                           Comparison comparison) {
    return MakeWithCondition<StringPropertyChecker>(property, text, comparison);
}

std::shared_ptr<PropertyChecker> MakeByteArrayPropertyChecker(Property* property, const uint8_t* bytes,
                                                              Comparison comparison) {
    return MakeWithCondition<ByteArrayPropertyChecker>(property, bytes, comparison);
}

std::shared_ptr<PropertyChecker> MakeByteArrayFilePropertyChecker(Property* property, const char* fileName,
                                                                  Comparison comparison) {
    auto checker = std::make_shared<ByteArrayPropertyChecker>(property);
    checker->SetConditionFile(fileName, comparison);
    return checker;
}

std::shared_ptr<PropertyChecker> MakeUnsetPropertyChecker() {
    // conditionSet stays false, so Check never looks at the (absent) property.
    return std::make_shared<BoolPropertyChecker>(nullptr);
}

}  // namespace quorin
