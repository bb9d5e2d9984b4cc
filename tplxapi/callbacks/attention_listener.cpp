/*
 * Stores the newest level before signalling, so a woken Wait reads that change's level or a later
 * one.
 */
#include "tplxapi/callbacks/attention_listener.h"

void AttentionListener::OnLevel(bool high) {
    level_.store(high);
    changed_.Set();
}

EError AttentionListener::Wait(uint32_t timeoutMs, bool* level) {
    if (!IsInitialized()) return EErrorInvalidParameter;
    if (!changed_.Wait(timeoutMs)) return EErrorTimeout;
    if (level) *level = level_.load();
    return ESuccess;
}
