#pragma once

// EDID blocks made from the VESA layout, and DRM class trees to hold them.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace edidtest {

struct Monitor {
    std::string manufacturer = "SAM";  // three letters A-Z
    uint16_t product = 0x1234;
    uint32_t serial = 0x80000001;
    uint8_t week = 12;
    uint16_t year = 2024;
    std::string name = "Bench Panel";
    std::string serialText = "SN0042";
    uint8_t extensions = 0;
};

// A display descriptor (tag 0xFC name, 0xFF serial): text ended by a line
// feed, padded with blanks to 13 bytes.
inline void PutTextDescriptor(std::vector<uint8_t>& edid, size_t at, uint8_t tag, const std::string& text) {
    edid[at + 3] = tag;
    for (size_t i = 0; i < 13; ++i) {
        edid[at + 5 + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : i == text.size() ? 0x0A : 0x20;
    }
}

// One 128-byte base block with a correct checksum.
inline std::vector<uint8_t> BaseBlock(const Monitor& monitor) {
    std::vector<uint8_t> edid(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    const uint16_t id = static_cast<uint16_t>(((monitor.manufacturer[0] - '@') << 10) |
                                              ((monitor.manufacturer[1] - '@') << 5) | (monitor.manufacturer[2] - '@'));
    edid[8] = static_cast<uint8_t>(id >> 8);
    edid[9] = static_cast<uint8_t>(id);
    edid[10] = static_cast<uint8_t>(monitor.product);
    edid[11] = static_cast<uint8_t>(monitor.product >> 8);
    for (int i = 0; i < 4; ++i) edid[12 + i] = static_cast<uint8_t>(monitor.serial >> (8 * i));
    edid[16] = monitor.week;
    edid[17] = static_cast<uint8_t>(monitor.year - 1990);
    edid[18] = 1;  // EDID 1.4
    edid[19] = 4;
    edid[20] = 0xA5;  // digital input, 8 bits per colour, DisplayPort
    edid[21] = 60;    // 60 x 34 cm
    edid[22] = 34;
    edid[23] = 120;  // gamma 2.2
    for (size_t i = 38; i < 54; ++i) edid[i] = 0x01;  // no standard timings
    // A 1920x1080 preferred timing, then the name and serial descriptors and a dummy.
    const uint8_t timing[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                0x2C, 0x45, 0x00, 0x58, 0x54, 0x21, 0x00, 0x00, 0x1E};
    std::copy(std::begin(timing), std::end(timing), edid.begin() + 54);
    PutTextDescriptor(edid, 72, 0xFC, monitor.name);
    PutTextDescriptor(edid, 90, 0xFF, monitor.serialText);
    edid[108 + 3] = 0x10;
    edid[126] = monitor.extensions;
    uint8_t sum = 0;
    for (size_t i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + edid[i]);
    edid[127] = static_cast<uint8_t>(0x100 - sum);
    return edid;
}

// A DRM class folder: card0 (the GPU, no status) and connectors added by test.
class DrmTree {
  public:
    DrmTree() { std::filesystem::create_directories(folder_ / "card0"); }

    const std::string& root() const { return folder_.path(); }

    // A connector folder with its status and, when given, its edid file.
    void Connector(const std::string& name, const std::string& status, const std::vector<uint8_t>* edid) {
        const std::string dir = folder_ / name;
        std::filesystem::create_directories(dir);
        testsupport::WriteWholeFile(dir + "/status", status + "\n");
        if (edid) testsupport::WriteWholeFile(dir + "/edid", std::string(edid->begin(), edid->end()));
    }
    std::string Path(const std::string& relative) const { return folder_ / relative; }

  private:
    testsupport::TempFolder folder_{"quorin-drm"};
};

}  // namespace edidtest
