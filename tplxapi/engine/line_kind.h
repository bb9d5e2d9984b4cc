#pragma once

#include <cstdint>

// What a command line is to the engine when its answer does not come: whether
// it may be asked again, and whether its answer time tells the bridge's pace.
// No I/O and no clock: the line's text alone decides.
//
// The rule, as kept here:
// - Held (kHeld): the bridge holds the answer on purpose for as long as what
//   the line asks takes: a measurement ("measure", "reportPeriod"), a wait
//   for attention or a delay inside a register line (" waitOn=", " delay="),
//   a reset pulse ("asic reset"), a calibration, a bridge reset, and the
//   firmware update's "program" lines. Its answer time tells nothing of the
//   bridge's pace, and it waits for its answer as long as its time-out.
// - Repeatable (kRepeatable): a line that only reads and changes nothing a
//   second copy would change again: "identify", a pin read
//   ("target=N gpio" with nothing after it), and a register line
//   ("target=N rmi") whose steps are bus-address selections and reads, each
//   read with nothing or one register address of one or two bytes (two or
//   four hexadecimal digits in a "wr=" step right before it) ahead of it.
//   Its answer lost, it is asked again. A register that changes when read
//   (a clear-on-read status) was read by the lost line too: the read asked
//   again returns what it holds then. One form a client can build reads the
//   same as a read and is not one: a write of one data byte at an 8-bit
//   address followed at once by a read with no address of its own ("wr=10aa
//   rd=4"); the line does not say how wide its addresses are, so it counts as
//   a read of 16-bit address 0x10aa. No transaction of this library builds a
//   read with no address after a write.
// - Anything else (kOnce) is carried out at most once: a write whose answer
//   was lost fails saying so, and is never sent again.
enum class LineKind { kOnce, kRepeatable, kHeld };

LineKind KindOfLine(const char* command);
