#include "tplxapi/capture/adapter/monitored.h"

int MonitoredRegisters::FirstFree() const {
    for (int i = 0; i < kEntries; ++i) {
        if (entries[i].reg < 0) return i;
    }
    return -1;
}

int MonitoredRegisters::Find(uint16_t reg) const {
    for (int i = 0; i < kEntries; ++i) {
        if (entries[i].reg == reg) return i;
    }
    return -1;
}

bool MonitoredRegisters::AnyUsed() const {
    for (const Entry& e : entries) {
        if (e.reg >= 0) return true;
    }
    return false;
}

bool MonitoredRegisters::Update(int index, uint16_t value) {
    if (index < 0 || index >= kEntries) return false;
    Entry& e = entries[index];
    const bool changed = e.reg >= 0 && e.current != value;
    e.current = value;
    return changed;
}

bool MonitoredRegisters::NextChange(uint16_t* reg, uint16_t* value) {
    for (int step = 0; step < kEntries; ++step) {
        const int i = (readPosition + step) % kEntries;
        Entry& e = entries[i];
        if (e.reg < 0 || e.current == e.previous) continue;
        if (reg) *reg = static_cast<uint16_t>(e.reg);
        if (value) *value = e.current;
        e.previous = e.current;
        readPosition = (i + 1) % kEntries;
        return true;
    }
    return false;
}
