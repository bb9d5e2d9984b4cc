#pragma once

#include <istream>
#include <string>

namespace RMI4::Discovery {

// Whether F51 has the proximity layout: the "F51HasProximity" setting of the
// file next to the program (its path with ".Config" appended), read on the
// first call and kept for the life of the process; false when the file or the
// line is missing or the value is neither true nor false.
bool F51HasProximity();

// The setting from one file, and from its lines.
bool ReadProximitySetting(const std::string& path);
bool ParseProximitySetting(std::istream& lines);

}  // namespace RMI4::Discovery
