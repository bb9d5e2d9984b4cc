/*
 * Builds the register maps of two variants of function 0x11, both limited to a single sensor. The
 * variants share the helpers for the sensor count, the finger data and the gesture controls, which
 * take address by reference so that the caller continues after them. ParseQuery must run first,
 * since the other methods choose registers, counts and sizes by its values. The second variant
 * reads more queries and makes conditional some controls that the first adds outright, so a change
 * to a shared helper affects both.
 */
#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/functions/sensing/processors.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

// Registers built instance by instance, so their instances alternate.
void AddInterleaved(RegisterCollection& collection, uint16_t& address, std::initializer_list<uint8_t> numbers,
                    int count) {
    // One slot per register number, null until its first instance exists, so each later instance
    // joins the right register.
    std::vector<ReplicatedRegister*> last(numbers.size(), nullptr);
    for (int i = 0; i < count; ++i) {
        size_t at = 0;
        // For numbers {6, 7} and a count of 3 the address order is 6, 7, 6, 7, 6, 7. The index at
        // follows the position in the list, not the register number.
        for (uint8_t number : numbers) collection.AddNextInstance(last[at++], number, address);
    }
}

}  // namespace

void PDTF11Processor::ParseSensorCount(DeviceReader& reader, QueryCollection& query, uint16_t& address) {
    ReadQ(reader, query, 0, address);
    // The low three bits hold the sensor count less one, so they must be 0. A value of 0x09 means
    // two sensors and is refused, because the code after this lays out registers for one sensor
    // only.
    if ((Q(0) & 0x07) + 1 != 1) ThrowDiscoveryException("Parsing for multiple 2d sensors is not implemented");
}

int PDTF11Processor::Fingers() const {
    const int n = (Q(1) & 0x07) + 1;
    // The field holds the count less one, except that 5 stands for ten fingers: 0 gives 1, 4 gives
    // 5, 5 gives 10 and 7 gives 8.
    return n == 6 ? 10 : n;
}

void PDTF11Processor::AddFingerData(DataCollection& data, uint16_t& address) {
    const int n = Fingers();
    // One register serves four fingers, rounded up: 4 fingers need 1, 5 need 2 and 10 need 3.
    data.AddReplicated(0, address, (n + 3) / 4);
    // Each finger's five registers lie together, so they are interleaved and not added one
    // register number at a time.
    if (Q(1) & 0x10) AddInterleaved(data, address, {1, 2, 3, 4, 5}, n);
    if (Q(1) & 0x08) AddInterleaved(data, address, {6, 7}, n);
}

void PDTF11Processor::AddGestureControls(ControlCollection& control, uint16_t& address) {
    // The same bit decides whether query 7 is read at all, so the tests below have a real value to
    // work on.
    if (!(Q(1) & 0x20)) return;
    if (Q(7) & 0x0F) control.AddRegister(15, address);
    if (Q(7) & 0x20) control.AddRegister(16, address);
    // The mask 0x2F joins the two masks above, so register 17 is present whenever 15 or 16 is.
    if (Q(7) & 0x2F) control.AddRegister(17, address);
    if (Q(7) & 0x10) control.AddRegisterRange(18, 19, address);
}

void PDTF11Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ParseSensorCount(reader, query, address);
    ReadQ(reader, query, 1, address);
    // Registers 2 and 3 only move the address on; no later test needs their values.
    query.AddRegisterRange(2, 3, address);
    ReadQ(reader, query, 4, address);
    query.AddRegister(5, address);
    if (Q(1) & 0x08) query.AddRegister(6, address);
    if (Q(1) & 0x20) {
        ReadQ(reader, query, 7, address);
        ReadQ(reader, query, 8, address);
    }
    if (Q(0) & 0x08) ReadQ(reader, query, 9, address);
    // Query 8 may have been skipped above; the test relies on Q giving 0 in that case.
    if (Q(8) & 0x04) query.AddRegister(10, address);
    if (Q(0) & 0x10) ReadQ(reader, query, 11, address);
}

void PDTF11Processor::ParseControl(ControlCollection& control, uint16_t address) {
    control.AddRegisterRange(0, 9, address);
    if (Q(7) != 0) control.AddRegister(10, address);
    if (Q(8) != 0) control.AddRegister(11, address);
    // Bit 7 is masked off, so the count is 0 to 127, and 0x8A gives 10 instances of both 12 and
    // 13.
    control.AddReplicated(12, address, Q(4) & 0x7F);
    control.AddReplicated(13, address, Q(4) & 0x7F);
    if (Q(1) & 0x40) control.AddRegister(14, address);
    AddGestureControls(control, address);
    if (Q(9) & 0x01) control.AddRegisterRange(20, 21, address);
    if (Q(9) & 0x02) control.AddRegisterRange(22, 26, address);
    if (Q(9) & 0x04) control.AddRegister(27, address);
    if (Q(8) & 0x20) control.AddRegister(28, address);
    if (Q(11) & 0x01) {
        control.AddRegisterRange(29, 31, address);
        control.AddReplicated(32, address, 2);
        control.AddReplicated(33, address, 2);
        control.AddRegister(34, address);
    }
    control.AddRegisterRange(36, 39, address);
    for (uint8_t number = 40; number <= 43; ++number) control.AddReplicated(number, address, 2);
    control.AddRegister(44, address);
}

void PDTF11Processor::ParseData(DataCollection& data, uint16_t address) {
    AddFingerData(data, address);
    if (Q(7) != 0) data.AddRegister(8, address);
    // Needs either query to be non-zero, while register 8 depends on query 7 alone.
    if (Q(7) != 0 || Q(8) != 0) data.AddRegister(9, address);
    if (Q(7) & 0x50) data.AddRegister(10, address);
    if ((Q(7) & 0x10) || (Q(8) & 0x02)) data.AddRegisterRange(11, 12, address);
}

void PDTF11Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegister(0, address);
}

void PDTF11ProcessorRev1::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    auto read = [&](uint8_t number) { ReadQ(reader, query, number, address); };
    ParseSensorCount(reader, query, address);
    read(1);
    query.AddRegisterRange(2, 3, address);
    read(4);
    // Read here, though the first variant only adds it, because its bits gate query 13 and several
    // control and data registers.
    read(5);
    if (Q(1) & 0x08) query.AddRegister(6, address);
    if (Q(1) & 0x20) {
        read(7);
        read(8);
    }
    if (Q(0) & 0x08) read(9);
    if (Q(8) & 0x04) query.AddRegister(10, address);
    if (Q(0) & 0x10) read(11);
    if (Q(0) & 0x20) read(12);
    if (Q(5) & 0x80) read(13);
    if (Q(0) & 0x40) read(27);
    if (Q(0) & 0x80) read(28);
    if (Q(12) & 0x01) read(29);
    // Query 30 needs both bits, and its value later becomes the size of data register 32.
    if ((Q(12) & 0x01) && (Q(12) & 0x02)) read(30);
    if (Q(28) & 0x01) read(31);
    if (Q(28) & 0x02) read(32);
    if (Q(27) & 0x10) read(33);
    if (Q(28) & 0x08) read(34);
    if (Q(28) & 0x10) read(35);
    if (Q(28) & 0x40) read(36);
    if (Q(36) & 0x40) read(37);
    if (Q(37) & 0x10) {
        // Query 38 has to be read before register 39 is added, because it holds that packet's
        // size.
        read(38);
        query.AddPacket(39, address, Q(38));
    }
    if (Q(36) & 0x80) read(40);
}

void PDTF11ProcessorRev1::ParseControl(ControlCollection& control, uint16_t address) {
    auto range = [&](uint8_t first, int last) { control.AddRegisterRange(first, last, address); };
    auto plain = [&](uint8_t number) { control.AddRegister(number, address); };
    auto times = [&](uint8_t number, int count) { control.AddReplicated(number, address, count); };
    auto group = [&](uint8_t number, const std::vector<int>& sizes) { AddGroup(control, number, address, sizes); };
    // Controls 12 and 13 of the first variant do not exist in this one, so 14 follows directly
    // after 11.
    range(0, 9);
    if (Q(7) != 0) plain(10);
    if (Q(8) != 0) plain(11);
    if (Q(1) & 0x40) plain(14);
    AddGestureControls(control, address);
    if (Q(9) & 0x01) range(20, 21);
    if (Q(9) & 0x02) range(22, 26);
    if (Q(9) & 0x04) plain(27);
    if (Q(8) & 0x20) plain(28);
    if (Q(11) & 0x01) {
        range(29, 31);
        times(32, 2);
        times(33, 2);
        plain(34);
    }
    if ((Q(9) & 0x01) && (Q(9) & 0x10)) plain(35);
    range(36, 39);
    if (Q(11) & 0x08) {
        times(40, 2);
        times(41, 2);
    }
    if (Q(11) & 0x10) {
        times(42, 2);
        times(43, 2);
        plain(44);
    }
    if (Q(11) & 0x20) plain(45);
    if (Q(11) & 0x40) range(46, 49);
    if (Q(11) & 0x80) range(50, 51);
    if (Q(5) & 0x20) {
        range(52, 53);
        times(54, 2);
        range(55, 57);
    }
    if (Q(5) & 0x40) plain(58);
    if (Q(12) & 0x01) {
        plain(61);
        control.AddPacket(62, address, 2);
        range(63, 65);
        std::vector<int> sizes = {18};
        // The second part is left off when absent, so the group is {18} or {18, 6}.
        if (Q(27) & 0x20) sizes.push_back(6);
        group(66, sizes);
    }
    if ((Q(12) & 0x01) && (Q(12) & 0x02)) plain(67);
    if ((Q(9) & 0x01) && (Q(9) & 0x40)) {
        times(68, 6);
        plain(69);
    }
    // Registers 70 and 71 depend on another bit than 68, 69 and 72, but lie between them, so the
    // condition for 72 has to be repeated below.
    if ((Q(9) & 0x01) && (Q(9) & 0x80)) range(70, 71);
    if ((Q(9) & 0x01) && (Q(9) & 0x40)) plain(72);
    if (Q(5) & 0x80) {
        range(73, 74);
        times(75, 3);
        times(76, 3);
    }
    if (Q(12) & 0x08) range(77, 78);
    if (Q(12) & 0x40) plain(80);
    if (Q(12) & 0x80) plain(81);
    // The masked bits are the sizes themselves: bit 1 yields 2 and bit 2 yields 1, so 0x06 gives
    // {2, 1}.
    if (Q(28) & 0x01) group(88, {Q(27) & 0x02, (Q(27) >> 2) & 1});
    if (Q(28) & 0x04) plain(89);
    // Query 34 is the total, and bit 7 of query 28 splits one off its end: with Q(34) = 6, 0x88
    // gives {5, 1} and 0x08 gives {6, 0}.
    if (Q(28) & 0x08) group(90, {Q(34) - (Q(28) >> 7), Q(28) >> 7});
    if (Q(27) & 0x08) group(91, {3});
    if (Q(28) & 0x02) {
        const int q33 = Q(33), q37 = Q(37);
        // Shifts turn single bits into sizes, for example bit 1 of q33 into 8 and bit 4 into 2.
        // With Q(27) = 0x10, q33 = 0x12 and q37 = 0 the group is {1, 0, 8, 0, 2, 0, 0, 0, 0, 0};
        // the zeros hold the places of absent parts.
        group(92, {(Q(27) >> 4) & 1, q33 & 0x09 ? 8 : 0, (q33 & 0x02) << 2, q33 & 0x08 ? 6 : 0, (q33 >> 3) & 2,
                   q33 & 0x20 ? 5 : 0, (q33 >> 5) & 2, q33 & 0x80 ? 3 : 0, q37 & 0x04, q37 & 0x10 ? 3 : 0});
    }
    if (Q(28) & 0x20) range(93, 94);
    if (Q(36) & 0x01) range(95, 96);
    if (Q(36) & 0x04) group(97, {3});
    if (Q(36) & 0x08) group(98, {4});
    if (Q(36) & 0x10) plain(99);
}

void PDTF11ProcessorRev1::ParseData(DataCollection& data, uint16_t address) {
    AddFingerData(data, address);
    if (Q(7) != 0) data.AddRegister(8, address);
    if (Q(7) != 0 || Q(8) != 0) data.AddRegister(9, address);
    // Bit 7 of query 7 counts here and in the next test, which it does not in the first variant.
    if (Q(7) & 0xD0) data.AddRegister(10, address);
    if ((Q(7) & 0x90) || (Q(8) & 0x02)) data.AddRegisterRange(11, 12, address);
    if (Q(5) & 0x60) data.AddRegister(28, address);
    if ((Q(9) & 0x01) && (Q(9) & 0x40)) data.AddRegisterRange(29, 31, address);
    if ((Q(12) & 0x01) && (Q(12) & 0x02)) AddGroup(data, 32, address, {Q(30)});
    if (Q(12) & 0x04) data.AddReplicated(35, address, Fingers());
    if (Q(5) & 0x20) data.AddRegister(36, address);
    if (Q(27) & 0x10) data.AddRegister(38, address);
    if (Q(28) & 0x10) {
        const int q37 = Q(37);
        // Again the bits become sizes: Q(33) = 0x04 and q37 = 0x18 give {4, 0, 0, 2, 3}.
        AddGroup(data, 39, address,
                 {Q(33) & 0x04, q37 & 0x01, (q37 >> 1) & 1, (q37 >> 2) & 2, q37 & 0x10 ? 3 : 0});
    }
}

}  // namespace RMI4::Discovery
