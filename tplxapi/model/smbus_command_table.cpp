/*
 * Pairs each SMBus command code with a register address and length in a ring of eight entries, the
 * index of an entry being its code. Map hands out a code and says whether the device still needs
 * its set-up; Forget and Clear withdraw mappings without moving next_ back. The public methods
 * take mutex_ first, and FindLocked relies on that.
 */
#include "tplxapi/model/smbus_command_table.h"

// A length byte of 0 (a block of 256 bytes or a multiple) stands for any length, on either side.
int SmbusCommandTable::FindLocked(uint16_t address, uint32_t length) const {
    const uint8_t wanted = static_cast<uint8_t>(length & 0xFF);
    for (uint32_t i = 0; i < used_ && i < kEntries; ++i) {
        if (entries_[i].valid && entries_[i].address == address &&
            (wanted == 0 || entries_[i].length == 0 || entries_[i].length == wanted))
            return static_cast<int>(i);
    }
    return -1;
}

SmbusCommandTable::Mapping SmbusCommandTable::Map(uint16_t address, uint32_t length) {
    std::lock_guard lock(mutex_);
    const int found = FindLocked(address, length);
    if (found >= 0) return Mapping{static_cast<uint8_t>(found), false};
    const uint32_t code = next_;
    entries_[code] = Entry{address, static_cast<uint8_t>(length & 0xFF), true};
    // If Clear ran with next_ at 5, the next mapping sets used_ to 6. Entries 0 to 4 are then
    // searched again, and only their cleared valid flags keep them out.
    if (next_ >= used_) used_ = next_ + 1;
    next_ = (next_ + 1) % kEntries;
    return Mapping{static_cast<uint8_t>(code), true};
}

void SmbusCommandTable::Clear() {
    std::lock_guard lock(mutex_);
    used_ = 0;
    for (Entry& entry : entries_) entry.valid = false;
}

void SmbusCommandTable::Forget(uint8_t code, uint16_t address, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (code >= kEntries) return;
    Entry& entry = entries_[code];
    // The code may have been given to another block since, and that newer mapping must survive.
    if (entry.address == address && entry.length == static_cast<uint8_t>(length & 0xFF)) entry.valid = false;
}

bool SmbusCommandTable::Find(uint16_t address, uint32_t length, uint8_t* code) const {
    std::lock_guard lock(mutex_);
    const int found = FindLocked(address, length);
    if (found < 0) return false;
    if (code) *code = static_cast<uint8_t>(found);
    return true;
}

uint32_t SmbusCommandTable::UsedEntries() const {
    std::lock_guard lock(mutex_);
    return used_;
}

uint32_t SmbusCommandTable::NextEntry() const {
    std::lock_guard lock(mutex_);
    return next_;
}
