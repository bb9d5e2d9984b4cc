#pragma once

#include <cstdint>
#include <mutex>

// The eight SMBus command codes of one engine and the register block each is
// mapped to on the device. Every SMBus transaction and the SMBus protocol of the
// engine share it; transactions may be built on several threads, so every
// operation takes the table's lock.
class SmbusCommandTable {
  public:
    static constexpr uint32_t kEntries = 8;

    struct Mapping {
        uint8_t code;  // 0-7
        bool isNew;    // the device does not know it yet: a set-up write is due
    };

    // The code mapped to this register block; a new one (taking the next entry,
    // the ninth mapping overwriting the first) when none matches. A length byte
    // of 0, asked for or mapped, matches any length at the address. The SMBus
    // transactions only ever map lengths of 1 to 32.
    Mapping Map(uint16_t address, uint32_t length);
    // Forgets every mapping; the next accesses write their set-ups again. The
    // entries themselves are dropped too, so none of them can come back into use
    // without its set-up once new mappings count the used entries up again.
    void Clear();
    // Forgets one mapping when the entry still holds it (its set-up may never
    // have reached the device).
    void Forget(uint8_t code, uint16_t address, uint32_t length);
    // The code of an existing mapping of the register with that length (any
    // length when its low byte is 0), without making one.
    bool Find(uint16_t address, uint32_t length, uint8_t* code) const;

    uint32_t UsedEntries() const;
    uint32_t NextEntry() const;

  private:
    struct Entry {
        uint16_t address = 0;
        uint8_t length = 0;
        bool valid = false;
    };
    // Caller holds mutex_.
    int FindLocked(uint16_t address, uint32_t length) const;

    mutable std::mutex mutex_;
    uint32_t used_ = 0;
    uint32_t next_ = 0;
    Entry entries_[kEntries];
};
