#include "quorin/commonlib/utility/tee_buf.h"

namespace commonlib::utility {

TeeBuf::~TeeBuf() = default;

TeeBuf::int_type TeeBuf::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) return 0;
    const char_type c = traits_type::to_char_type(character);
    // Both puts happen whatever the first gave, so the file keeps the report
    // even when the console has gone.
    const bool firstFailed = !first_ || traits_type::eq_int_type(first_->sputc(c), traits_type::eof());
    const bool secondFailed = !second_ || traits_type::eq_int_type(second_->sputc(c), traits_type::eof());
    return firstFailed || secondFailed ? traits_type::eof() : character;
}

int TeeBuf::sync() {
    const int first = first_ ? first_->pubsync() : -1;
    const int second = second_ ? second_->pubsync() : -1;
    return first == -1 || second == -1 ? -1 : 0;
}

}  // namespace commonlib::utility
