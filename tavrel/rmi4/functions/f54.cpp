/*
 * Turns the query registers of function 0x54 into its register map. ParseQuery follows a web of
 * presence bits, where a value just read decides which later registers are read, and the control
 * and data methods then test the same values through Q, so it has to run first. The conditions
 * stand in rising register number. That order matters because the calls share one running address:
 * a register added out of turn or with the wrong size would shift those after it.
 */
#include "tavrel/rmi4/functions/processors.h"

#include <algorithm>
#include <vector>

namespace RMI4::Discovery {

using namespace Description;

void PDTF54Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    // The lambda holds address by reference, so each call carries on where the last one stopped.
    auto read = [&](uint8_t number) { ReadQ(reader, query, number, address); };
    // There are no query registers 14, 24, 41, 44 or 45.
    read(0);
    read(1);
    // Registers 2 and 3 take up address space but their values decide nothing here, so they are
    // added without being read.
    query.AddRegister(2, address);
    query.AddReplicated(3, address, 2);
    for (uint8_t number = 4; number <= 11; ++number) read(number);
    if (Q(6) & 0x04) read(12);
    if (Q(11) & 0x08) read(13);
    if (Q(11) & 0x80) read(15);
    // From here a condition may name a register that was itself skipped. The chain relies on Q
    // giving 0 for it, so a missing 15 also rules out 16, 20, 21, 22 and 25.
    if (Q(15) & 0x08) read(16);
    if (Q(16) & 0x01) read(17);
    if (Q(16) & 0x10) read(18);
    if (Q(16) & 0x20) read(19);
    if (Q(15) & 0x10) read(20);
    if (Q(15) & 0x20) read(21);
    if (Q(15) & 0x40) read(22);
    if (Q(22) & 0x08) read(23);
    if (Q(15) & 0x80) read(25);
    if (Q(22) & 0x10) read(26);
    if (Q(25) & 0x80) read(27);
    if (Q(22) & 0x80) read(28);
    if (Q(27) & 0x80) read(29);
    if (Q(29) & 0x80) read(30);
    if (Q(30) & 0x10) read(31);
    if (Q(30) & 0x80) read(32);
    if (Q(32) & 0x10) read(33);
    if (Q(32) & 0x40) read(34);
    if (Q(32) & 0x80) read(35);
    // The deciding register is not always the one just before: 36 hangs on 33, not on 35.
    if (Q(33) & 0x80) read(36);
    if (Q(36) & 0x04) read(37);
    if (Q(36) & 0x80) read(38);
    if (Q(38) & 0x80) read(39);
    if (Q(39) & 0x80) read(40);
    if (Q(40) & 0x08) read(42);
    if (Q(40) & 0x80) read(43);
    if (Q(43) & 0x80) read(46);
}

void PDTF54Processor::ParseControl(ControlCollection& control, uint16_t address) {
    auto plain = [&](uint8_t number) { control.AddRegister(number, address); };
    auto range = [&](uint8_t first, int last) { control.AddRegisterRange(first, last, address); };
    auto times = [&](uint8_t number, int count) { control.AddReplicated(number, address, count); };
    auto group = [&](uint8_t number, const std::vector<int>& sizes) { AddGroup(control, number, address, sizes); };
    // Query 12 is read only when bit 2 of query 6 is set; without it registers 17 to 19 get a
    // count of 0.
    const int e = Electrodes();
    const bool noSensing = !(Q(9) & 0x02);

    plain(0);
    if (Q(4) < 2) plain(1);
    times(2, 2);
    if (Q(5) & 0x01) plain(3);
    // Values 0 and 1 of query 4 both open this block, but only 1 adds register 7.
    if (Q(4) < 2) {
        range(4, 6);
        if (Q(4) == 1) plain(7);
        times(8, 2);
        plain(9);
    }
    if (Q(6) & 0x02) plain(10);
    if (Q(6) & 0x10) times(11, 2);
    if (Q(6) & 0x80) range(12, 13);
    if (Q(6) & 0x01) {
        plain(14);
        times(15, Q(0));
        times(16, Q(1));
    }
    times(17, e);
    times(18, e);
    times(19, e);
    plain(20);
    // Kept apart from the block below because it needs bit 2 as well, yet 21 must come before 22.
    if ((Q(6) & 0x04) && (Q(6) & 0x08) && noSensing) times(21, 2);
    if ((Q(6) & 0x08) && noSensing) {
        plain(22);
        times(23, 2);
        times(24, 2);
        range(25, 26);
    }
    if (Q(8) & 0x02) plain(27);
    // Same condition as registers 22 to 26, tested again because 27, with a condition of its own,
    // lies between them in address order.
    if ((Q(6) & 0x08) && noSensing) times(28, 2);
    if (Q(8) & 0x04) plain(29);
    if (Q(8) & 0x08) plain(30);
    if (Q(8) & 0x10) plain(31);
    if (Q(8) & 0x20) {
        for (uint8_t number = 32; number <= 35; ++number) times(number, 2);
    }
    // The low two bits of query 7 pick a layout. With Q(0) = 16 and Q(1) = 28, value 1 gives
    // register 36 a count of 28, while value 2 gives 36 a count of 16 and 37 a count of 28. Values
    // 0 and 3 add neither.
    if ((Q(7) & 0x03) == 1) times(36, std::max(Q(0), Q(1)));
    if ((Q(7) & 0x03) == 2) {
        times(36, Q(0));
        times(37, Q(1));
    }
    if (Q(8) & 0x40) {
        times(38, e);
        times(39, e);
        times(40, e);
    }
    if (Q(9) & 0x0E) plain(41);
    if (Q(9) & 0x08) times(42, 2);
    if (Q(9) & 0x02) {
        times(43, 2);
        range(44, 53);
        times(54, 8);
    }
    if (Q(9) & 0x10) range(55, 56);
    if (Q(9) & 0x20) range(57, 58);
    if (Q(10) & 0x01) times(59, 2);
    if (Q(10) & 0x07) {
        // Bit 1 or 2 cuts the number of pairs to one even if bit 0 is set: 0x01 gives 7, 0x03
        // gives 1.
        const int c = (Q(10) & 0x06) ? 1 : 7;
        range(60, 63);
        ReplicatedRegister* first = nullptr;
        ReplicatedRegister* second = nullptr;
        // Instances of 64 and 65 must alternate (64, 65, 64, 65 and so on), so they are added one
        // at a time. The two pointers, null at first, tie each new instance to its own register.
        for (int i = 0; i < c; ++i) {
            control.AddNextInstance(first, 64, address);
            control.AddNextInstance(second, 65, address);
        }
        range(66, 71);
        times(72, 2);
        times(73, 2);
    }
    if (Q(9) & 0x80) times(74, 2);
    if (Q(8) & 0x80) times(75, e);
    if (Q(10) & 0x08) plain(76);
    if (Q(10) & 0x10) range(77, 78);
    if (Q(10) & 0x80) range(84, 85);
    if (Q(13) & 0x01) plain(86);
    if (Q(11) & 0x40) plain(88);
    if ((Q(11) & 0x08) && (Q(13) & 0xE0)) {
        // A missing first or second part stays as size 0 so that later parts keep their position,
        // while the third is left off altogether: 0x80 gives {0, 0, 5} and 0x60 gives {3, 5}.
        std::vector<int> sizes = {Q(13) & 0x20 ? 3 : 0, Q(13) & 0x40 ? 5 : 0};
        if (Q(13) & 0x80) sizes.push_back(5);
        group(89, sizes);
    }
    if ((Q(11) & 0x80) && (Q(15) & 0x01)) plain(90);
    if (Q(21) & 0x04) group(91, {5});
    if (Q(16) & 0x04) plain(92);
    if (Q(16) & 0x08) group(93, {2});
    // Each of the low four bits of query 18 becomes a size of 0 or 1, so 0x05 gives {1, 0, 1, 0}.
    if (Q(16) & 0x10) group(94, {Q(18) & 1, (Q(18) >> 1) & 1, (Q(18) >> 2) & 1, (Q(18) >> 3) & 1});
    // Query 17 counts parts of size 11: 3 gives {11, 11, 11}, and 0 adds no register.
    if ((Q(16) & 0x20) && Q(17) > 0) group(95, std::vector<int>(Q(17), 11));
    if (Q(21) & 0x08) group(96, {Q(0)});
    if (Q(21) & 0x10) group(97, {Q(0), Q(1)});
    if (Q(21) & 0x20) group(98, {5, 5});
    if (Q(16) & 0x40) group(99, {2, 1});
    if (Q(16) & 0x80) plain(100);
    if (Q(22) & 0x02) group(101, {5});
    if ((Q(15) & 0x40) && (Q(22) & 0x08) && (Q(23) & 0x01)) {
        const uint8_t q23 = Q(23);
        // All thirteen positions are kept whatever the bits say, with 0 for an absent part. The
        // last one depends on query 25, not 23.
        group(102, {5, q23 & 0x02 ? 2 : 0, q23 & 0x04 ? 3 : 0, 2, q23 & 0x08 ? 4 : 0, q23 & 0x10 ? 2 : 0, 1, 1, 3,
                    q23 & 0x20 ? 1 : 0, q23 & 0x40 ? 2 : 0, q23 & 0x80 ? 1 : 0, Q(25) & 0x02 ? 2 : 0});
    }
    if ((Q(22) & 0x10) && (Q(26) & 0x01)) group(103, {3});
    if ((Q(11) & 0x80) && (Q(15) & 0x40) && (Q(22) & 0x20)) group(104, {8});
    if ((Q(11) & 0x80) && (Q(15) & 0x40) && (Q(22) & 0x40)) plain(105);
    if (Q(25) & 0x01) plain(106);
    if (Q(25) & 0x04) group(107, {10});
    if ((Q(11) & 0x80) && (Q(15) & 0x80) && (Q(25) & 0x08)) group(108, {2});
    if ((Q(11) & 0x80) && (Q(15) & 0x80) && (Q(25) & 0x10)) group(109, {9});
    if (Q(27) & 0x01) group(110, {13});
    if (Q(27) & 0x04) group(111, {5});
    if (Q(27) & 0x10) group(113, {8});
    if (Q(29) & 0x40) control.AddPacket(117, address, 8);
    if (Q(30) & 0x08) group(121, {3});
    if (Q(30) & 0x10) {
        std::vector<int> sizes = {2, 6};
        // Q(31) is a repeat count, so a value of 2 gives {2, 6, 13, 13}.
        sizes.insert(sizes.end(), Q(31), 13);
        group(122, sizes);
    }
    if (Q(30) & 0x20) group(123, {5, 5});
    if (Q(32) & 0x04) plain(127);
    if (Q(33) & 0x20) plain(133);
    if (Q(33) & 0x40) plain(134);
    // Bit 7 of each of these query registers says the next one is present.
    bool chain = true;
    // One clear bit anywhere in the list turns chain false for good and leaves out register 140.
    for (int number : {11, 15, 25, 27, 29, 30, 32, 35}) chain = chain && (Q(number) & 0x80);
    if (chain) group(140, {11});
    if (Q(36) & 0x02) plain(142);
    if (Q(36) & 0x08) group(143, {9});
    if (Q(36) & 0x10) group(144, {9});
    if (Q(36) & 0x20) group(145, {2});
    if (Q(36) & 0x40) group(146, {13});
    if (Q(38) & 0x01) plain(147);
    if (Q(38) & 0x02) group(148, {4});
    if (Q(38) & 0x04) plain(149);
    if (Q(38) & 0x10) group(151, {8});
    if (Q(39) & 0x08) group(160, {2});
    // Query 42 is read under this same bit and holds the total size: 10 gives {4, 6}.
    if (Q(40) & 0x08) group(165, {4, Q(42) - 4});
    if (Q(40) & 0x01) group(169, {6});
    if (Q(46) & 0x04) group(179, {11});
}

void PDTF54Processor::ParseData(DataCollection& data, uint16_t address) {
    auto plain = [&](uint8_t number) { data.AddRegister(number, address); };
    auto times = [&](uint8_t number, int count) { data.AddReplicated(number, address, count); };
    auto group = [&](uint8_t number, const std::vector<int>& sizes) { AddGroup(data, number, address, sizes); };
    data.AddRegisterRange(0, 3, address);
    if (Q(6) & 0x04) plain(4);
    if (Q(6) & 0x02) times(6, 2);
    // Bit 6 wins over bit 5: with both set, register 7 has one instance, not two.
    if (Q(6) & 0x40) {
        plain(7);
    } else if (Q(6) & 0x20) {
        times(7, 2);
    }
    if (Q(9) & 0x08) times(8, 2);
    if (Q(9) & 0x02) times(9, 2);
    if (Q(10) & 0x40) plain(10);
    if (Q(9) & 0x40) plain(11);
    if (Q(9) & 0x80) times(12, 2);
    if (Q(9) & 0x02) times(13, 2);
    if ((Q(11) & 0x08) && (Q(13) & 0x20)) group(14, {2});
    if ((Q(11) & 0x08) && (Q(13) & 0x80)) group(15, {2});
    // Query 13 is read only when bit 3 of query 11 is set, so this shorter test has the same
    // effect as the two above.
    if (Q(13) & 0x40) group(16, {2});
    if (Q(16) & 0x02) plain(17);
    if (Q(21) & 0x40) group(19, {4});
    if (Q(25) & 0x20) group(20, {12});
    if (Q(27) & 0x02) group(21, {6, 6, 6});
    if (Q(29) & 0x20) group(23, {4});
    if (Q(35) & 0x01) plain(25);
}

void PDTF54Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegister(0, address);
}

}  // namespace RMI4::Discovery
