#pragma once

#include <cstdint>
#include <span>

// Whether a sub-packet that checks and claims to answer a command is taken as the
// answer, for the generations whose packets follow a 0xA5 indicator.
//
// A reader that enters the stream inside a packet (after a clear, or past lost
// bytes) takes some data byte for the indicator, and the bytes after it can check
// although they are the end of one data packet and the start of the next. So the
// window (the packet's bytes after the indicator taken) is no answer when a data
// packet can also be read in it:
//  1. its first byte is an indicator: the byte taken can be a packet's last byte,
//     and the window the next packet seen one byte early;
//  2. the byte after it has come and is neither an indicator nor a fill byte: no
//     packet starts where it ends;
//  3. one of its bytes is an indicator whose packet (the window's bytes after it,
//     then the first bytes after the window, window.size() bytes in all) has come
//     whole, has an XOR of 0, and is followed by an indicator, a fill byte or
//     nothing yet: the window is then the end of one packet and the start of that
//     one.
// An empty window is no answer.
// `after` holds the bytes that came after the window, as many as the port had (the
// reader looks window.size() + 1 bytes ahead); bytes not come yet tell nothing
// against the window.
struct AnswerFraming {
    uint8_t indicator = 0xA5;
    bool hasFill = false;  // Q7740: 0xFF fills the stream while the adapter overflows
    uint8_t fill = 0xFF;

    bool StartsPacket(uint8_t byte) const { return byte == indicator || (hasFill && byte == fill); }
};

bool TakenAsAnswer(std::span<const uint8_t> window, std::span<const uint8_t> after, const AnswerFraming& framing);
