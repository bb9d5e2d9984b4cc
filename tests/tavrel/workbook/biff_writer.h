/*
 * Builds workbook streams in memory, byte by byte. Data collects the body of a record from
 * little-endian numbers and text, and Stream puts a code and a length in front of it and appends
 * both to its bytes. The calls return the object itself, so they chain, and their order is the
 * order in the stream: the globals first, then each sheet from bof to eof. Nothing is checked, so
 * a test can also build streams that are cut short or lie about their sizes.
 */
#pragma once

// Hand-built workbook streams for the tests: records with exact bytes, so each
// test shows the layout it feeds the reader.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace workbooktest {

class Data {
  public:
    Data& u8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); return *this; }
    // The low byte goes first: 0x0809 is stored as 09 08. The shift binds tighter than the mask,
    // so the second byte is (v >> 8) & 0xFF.
    Data& u16(std::uint32_t v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    Data& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Data& f64(double v) {
        std::uint64_t bits = 0;
        // Copies the bit pattern, since reading a double through an integer pointer is not
        // allowed. 1.5 is 0x3FF8000000000000 and ends up as six zero bytes, then F8 3F.
        std::memcpy(&bits, &v, sizeof bits);
        return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
    }
    // Writes the characters alone; the caller puts the count and the option byte in front.
    Data& text8(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); return *this; }
    Data& text16(const std::u16string& s) {
        for (char16_t c : s) u16(c);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

class Stream {
  public:
    // A record with exactly `data` (the length field may be overridden to lie).
    Stream& record(std::uint16_t code, const Data& data, int statedLength = -1) {
        Data header;
        // A stated length changes the length field alone, never the data written. The field has 16
        // bits, so longer data must be split over CONTINUE records by the caller.
        header.u16(code).u16(statedLength < 0 ? static_cast<std::uint32_t>(data.bytes.size())
                                              : static_cast<std::uint32_t>(statedLength));
        bytes.insert(bytes.end(), header.bytes.begin(), header.bytes.end());
        bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
        return *this;
    }
    // The body is 16 bytes, 20 with the header, which is the distance the cut test in
    // records_test.cpp adds to a sheet's start.
    Stream& bof(std::uint16_t type) { return record(0x0809, Data().u16(0x0600).u16(type).u16(0).u16(0).u32(0).u32(0)); }
    Stream& eof() { return record(0x000A, Data()); }
    Stream& boundSheet(const std::string& name, std::uint8_t type = 0) {
        // The sheet's stream position is left at 0, and the name's length has one byte, so names
        // may have at most 255 characters.
        return record(0x0085, Data().u32(0).u8(0).u8(type).u8(static_cast<std::uint32_t>(name.size())).u8(0).text8(name));
    }
    // Globals with one BOUNDSHEET per name and an SST of 8-bit strings.
    Stream& globals(const std::vector<std::string>& names, const std::vector<std::string>& strings = {}) {
        bof(0x0005);
        for (const auto& name : names) boundSheet(name);
        if (!strings.empty()) {
            Data sst;
            // The total and the unique count get the same value, as if each string were used once.
            sst.u32(static_cast<std::uint32_t>(strings.size())).u32(static_cast<std::uint32_t>(strings.size()));
            for (const auto& s : strings) sst.u16(static_cast<std::uint32_t>(s.size())).u8(0).text8(s);
            record(0x00FC, sst);
        }
        return eof();
    }
    Stream& number(std::uint16_t row, std::uint16_t col, double v) {
        return record(0x0203, Data().u16(row).u16(col).u16(15).f64(v));
    }
    // Takes the value already encoded: 0x0A has the integer bit set and holds 10 >> 2 = 2.
    Stream& rk(std::uint16_t row, std::uint16_t col, std::uint32_t rk, std::uint16_t xf = 15) {
        return record(0x027E, Data().u16(row).u16(col).u16(xf).u32(rk));
    }
    // The index counts from 0 in the strings given to globals: 1 picks "two" from {"one", "two"}.
    Stream& labelSst(std::uint16_t row, std::uint16_t col, std::uint32_t index) {
        return record(0x00FD, Data().u16(row).u16(col).u16(15).u32(index));
    }
    Stream& blank(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 21) {
        return record(0x0201, Data().u16(row).u16(col).u16(xf));
    }
    Stream& boolErr(std::uint16_t row, std::uint16_t col, std::uint8_t value, std::uint8_t error) {
        return record(0x0205, Data().u16(row).u16(col).u16(15).u8(value).u8(error));
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace workbooktest
