#pragma once

// One record of a workbook stream with the CONTINUE records that follow it
// joined to its data.

#include <cstdint>
#include <vector>

#include "tavrel/workbook/bytes.h"

namespace Biff {

namespace RecordCode {
constexpr std::uint16_t Continue = 0x003C;
constexpr std::uint16_t Bof = 0x0809;
constexpr std::uint16_t Eof = 0x000A;
}  // namespace RecordCode

class Record {
  public:
    Record() = default;
    virtual ~Record() = default;
    Record(const Record&) = default;
    Record& operator=(const Record&) = default;
    Record(Record&&) = default;
    Record& operator=(Record&&) = default;

    // Reads the record at `position` with its CONTINUE records, then decodes its
    // fields. Returns the stream bytes consumed, or 0 when no whole record (or
    // one of its CONTINUE records) fits in the stream: the reading stops there.
    std::size_t Read(Bytes stream, std::size_t position);

    // Bytes of data with the joined CONTINUE data.
    std::uint32_t DataSize() const { return dataSize; }
    // Bytes in the stream: the data plus one 4-byte header per joined record.
    std::uint32_t RecordSize() const {
        return static_cast<std::uint32_t>(dataSize + 4 * (1 + continuations.size()));
    }

    std::uint16_t code = 0;
    std::uint32_t dataSize = 0;
    // The joined data; empty for classes that keep only their decoded fields.
    std::vector<std::uint8_t> data;
    // Where each joined CONTINUE record's data begins in the joined data.
    std::vector<std::uint32_t> continuations;

  protected:
    // Decodes the class's fields from the joined data (`continuations` already
    // set); fields that do not fit stay at their defaults.
    virtual void Decode(Bytes joined) { (void)joined; }
    // Cell records keep only their fields, so memory follows the cells, not the bytes.
    virtual bool KeepsData() const { return true; }
};

// The code of the record at `position`, if a whole header fits there.
bool PeekCode(Bytes stream, std::size_t position, std::uint16_t& code);

// Reads one record of type T at `position` and appends it; returns the bytes consumed (0: cut).
template <typename T>
std::size_t ReadInto(std::vector<T>& list, Bytes stream, std::size_t position) {
    T record;
    const std::size_t used = record.Read(stream, position);
    if (used != 0) list.push_back(std::move(record));
    return used;
}

// Reads the records of a substream from `position` up to and including its
// EOF: `readOne(code, position)` reads the record there and returns the bytes it
// took, 0 when it is cut, which ends the reading. Returns the bytes consumed.
template <typename ReadOne>
std::size_t ReadUntilEof(Bytes stream, std::size_t position, ReadOne&& readOne) {
    const std::size_t start = position;
    std::uint16_t code = 0;
    while (PeekCode(stream, position, code)) {
        const std::size_t used = readOne(code, position);
        if (used == 0) break;
        position += used;
        if (code == RecordCode::Eof) break;
    }
    return position - start;
}

// The extent of the record at `position` (as RecordExtent) with its own code
// and data length.
std::size_t RecordAt(Bytes stream, std::size_t position, std::uint16_t& code, std::uint16_t& length);

// The data of the record at `position` joined with that of its CONTINUE
// records, `extent` bytes in the stream (as RecordExtent gives it), and where
// each CONTINUE record's data begins in it.
void JoinRecordData(Bytes stream, std::size_t position, std::size_t extent, std::vector<std::uint8_t>& joined,
                    std::vector<std::uint32_t>& continuations);

// The stream bytes the record at `position` and its CONTINUE records occupy,
// or 0 when they do not all fit: how unknown records are skipped.
std::size_t RecordExtent(Bytes stream, std::size_t position);

}  // namespace Biff
