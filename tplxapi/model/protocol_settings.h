#pragma once

// The settings the protocol objects read from the library's registry, behind
// one seam so tests can give their own values.
struct ProtocolSettings {
    // bBase64Enable (default on): whether the RMI4 protocols ask a bridge that
    // can for base64 read data.
    bool (*base64Enable)();
};

// The settings in force (the registry's unless replaced).
const ProtocolSettings& CurrentProtocolSettings();
// Replaces the settings; null puts the registry's back.
void SetProtocolSettings(const ProtocolSettings* settings);
