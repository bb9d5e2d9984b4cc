/*
 * Finds where a record ends and hands its data to a decoder. RecordExtent measures a record with
 * the CONTINUE records behind it, JoinRecordData strips their headers and glues the data together,
 * and Record::Read uses both before calling the virtual Decode. An extent of 0 means the record is
 * cut, and callers stop there.
 */
#include "tavrel/workbook/record.h"

namespace Biff {

namespace {

// The data length of the record at `position`, when its header and data lie inside the stream.
bool WholeRecordAt(Bytes stream, std::size_t position, std::uint16_t& code, std::uint16_t& length) {
    if (!ReadLe(stream, position, code) || !ReadLe(stream, position + 2, length)) return false;
    // Both header reads succeeded, so at least 4 bytes follow position and the subtraction cannot
    // wrap.
    return stream.size() - position - 4 >= length;
}

}  // namespace

bool PeekCode(Bytes stream, std::size_t position, std::uint16_t& code) {
    std::uint16_t length = 0;
    return ReadLe(stream, position, code) && ReadLe(stream, position + 2, length);
}

std::size_t RecordExtent(Bytes stream, std::size_t position) {
    std::uint16_t code = 0, length = 0;
    if (!WholeRecordAt(stream, position, code, length)) return 0;
    std::size_t next = position + 4 + length;
    while (PeekCode(stream, next, code) && code == RecordCode::Continue) {
        if (!WholeRecordAt(stream, next, code, length)) return 0;  // a cut CONTINUE: the stream ends here
        next += 4 + length;
    }
    return next - position;
}

void JoinRecordData(Bytes stream, std::size_t position, std::size_t extent, std::vector<std::uint8_t>& joined,
                    std::vector<std::uint32_t>& continuations) {
    joined.clear();
    continuations.clear();
    joined.reserve(extent);
    std::uint16_t length = 0;
    // The extent must come from RecordExtent, since the header reads here are not checked. The
    // body sets length before the loop step uses it.
    for (std::size_t part = position; part < position + extent; part += 4u + length) {
        ReadLe(stream, part + 2, length);
        // With 10 bytes of own data and a CONTINUE of 6, the extent is 24, the joined size 16 and
        // the one continuation offset 10.
        if (part != position) continuations.push_back(static_cast<std::uint32_t>(joined.size()));
        const Bytes piece = stream.subspan(part + 4, length);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
}

std::size_t RecordAt(Bytes stream, std::size_t position, std::uint16_t& code, std::uint16_t& length) {
    const std::size_t extent = RecordExtent(stream, position);
    if (extent != 0) {
        ReadLe(stream, position, code);
        ReadLe(stream, position + 2, length);
    }
    return extent;
}

std::size_t Record::Read(Bytes stream, std::size_t position) {
    std::uint16_t length = 0;
    const std::size_t extent = RecordAt(stream, position, code, length);
    if (extent == 0) return 0;
    continuations.clear();
    data.clear();
    // Even an empty CONTINUE adds its 4-byte header to the extent, so equality proves that none
    // follows.
    if (extent == 4u + length) {
        // No CONTINUE: decode straight from the stream.
        const Bytes own = stream.subspan(position + 4, length);
        dataSize = length;
        if (KeepsData()) data.assign(own.begin(), own.end());
        Decode(own);
        return extent;
    }
    std::vector<std::uint8_t> joined;
    JoinRecordData(stream, position, extent, joined, continuations);
    dataSize = static_cast<std::uint32_t>(joined.size());
    Decode(Bytes(joined.data(), joined.size()));
    // Moved only after Decode, which reads through a view of this buffer.
    if (KeepsData()) data = std::move(joined);
    return extent;
}

}  // namespace Biff
