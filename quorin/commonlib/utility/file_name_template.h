#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The output file-name template: "$year", "$month", "$day", "$hour", "$min"
// and "$sec" become the local date and time ("$year$month" -> "202612").
// Every other character is kept, a literal '%' too. A '?' comes out as '%':
// it stands in for '%' while the time is formatted, and Windows file names
// could never hold one.
namespace commonlib::utility {

std::string expandFileNameTemplate(std::string_view pattern);

// The same at a given local time.
std::string expandFileNameTemplate(std::string_view pattern, const std::tm& when);

}  // namespace commonlib::utility
