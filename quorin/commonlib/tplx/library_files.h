#pragma once

namespace commonlib {
struct Protocol;
}

// Which device library each connection binds: the bridge library for the two
// connections through the bridge, the HID library for the two HID ones.
namespace commonlib::tplx {

inline constexpr char kBridgeLibraryFile[] = "TplxApi.dll";
inline constexpr char kHidLibraryFile[] = "Orvane.Kelvo.dll";

// The library file of the connection; null for the simulated and the null
// connections, which bind none.
const char* libraryFileFor(Protocol& protocol);

}  // namespace commonlib::tplx
