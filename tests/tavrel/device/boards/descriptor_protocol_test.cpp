/*
 * Checks the descriptor and protocol value types: defaults, copying, equality and hashing.
 * Expected hashes are worked out here from the formula rather than read back from the classes, so
 * changing the order or weight of a field fails a test. The text hash helper supplies the string
 * parts of the descriptor hash.
 */
#include <gtest/gtest.h>

#include <string>

#include "tavrel/device/boards/descriptor.h"
#include "tavrel/device/boards/protocol.h"

namespace descriptor_protocol_test {

// 64-bit FNV-1a whose halves are then combined by exclusive or into 32 bits. The loop takes
// unsigned char so that bytes above 0x7F are not sign-extended. Empty text leaves the start value,
// which folds to 0x84222325 ^ 0xCBF29CE4 = 0x4FD0BFC1.
uint32_t Fnv1aFolded(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
}

TEST(DescriptorTest, NewCopiedAndForeignDescriptors) {
    Shared::HbxDescriptor empty;
    EXPECT_EQ(empty.GetConnectionType(), 0);
    EXPECT_STREQ(empty.GetSerialNumber(), "");
    EXPECT_STREQ(empty.GetDisplayName(), "");
    EXPECT_EQ(empty.GetPort(), 0);

    Shared::HbxDescriptor board;
    board.SetConnectionType(1);
    board.SetSerialNumber("HBX-42");
    board.SetDisplayName("front left");
    board.SetHostName("bench");
    board.SetPort(7);
    Shared::HbxDescriptor copy(&board);
    EXPECT_TRUE(copy.Equals(&board));
    EXPECT_EQ(copy.GetHash(), board.GetHash());
    EXPECT_STREQ(copy.GetHostName(), "bench");
    EXPECT_EQ(copy.GetPort(), 7);
    // Null is a valid argument and equals nothing.
    EXPECT_FALSE(copy.Equals(nullptr));
    copy.SetSerialNumber("HBX-43");
    EXPECT_FALSE(copy.Equals(&board));

    // A serial number longer than its buffer is cut, never run past it.
    Shared::HbxDescriptor long_serial;
    long_serial.SetSerialNumber(std::string(300, 'x').c_str());
    EXPECT_EQ(std::string(long_serial.GetSerialNumber()), std::string(99, 'x'));
}

TEST(DescriptorTest, HashFoldsTypeSerialAndDisplayName) {
    Shared::HbxDescriptor d;
    d.SetConnectionType(1);
    d.SetSerialNumber("1234");
    d.SetDisplayName("abc");
    // Multiplication binds tighter than exclusive or, so this reads ((type * 397) ^ serial) * 397
    // ^ name, wrapping at 32 bits.
    const uint32_t expected = (1u * 397u ^ Fnv1aFolded("1234")) * 397u ^ Fnv1aFolded("abc");
    EXPECT_EQ(d.GetHash(), expected);
    // A null text hashes like an empty one.
    EXPECT_EQ(Shared::FoldedTextHash(nullptr), Fnv1aFolded(""));
}

TEST(DescriptorTest, NetworkDisplayNameIsHostColonPortAndALongHostIsCut) {
    Shared::HbxDescriptor d;
    d.SetConnectionType(4);
    d.SetHostName("10.0.0.5");
    d.SetPort(8023);
    EXPECT_STREQ(d.GetDisplayName(), "10.0.0.5:8023");
    d.SetHostName(std::string(1023, 'h').c_str());
    // Host, colon and the eleven characters of this port would make 1035. The result stops at
    // 1033, so the host survives whole and the port loses its last two digits.
    d.SetPort(-2147483647);
    const std::string name = d.GetDisplayName();
    EXPECT_EQ(name.size(), 1033u);
    EXPECT_EQ(name.substr(1023, 2), ":-");

    Shared::HbxDescriptor usb;
    usb.SetConnectionType(1);
    // Just the network type builds its name from host and port; here the stored name wins.
    usb.SetHostName("ignored");
    usb.SetDisplayName("kept");
    EXPECT_STREQ(usb.GetDisplayName(), "kept");
}

TEST(ProtocolTest, DefaultsAndHashFormula) {
    Shared::I2CProtocol i2c;
    const ProtocolSettings& s = i2c.Settings();
    EXPECT_EQ(s.targetIndex, 0);
    EXPECT_TRUE(s.attentionPullup);
    EXPECT_EQ(s.attentionMode, 1);
    EXPECT_EQ(s.attentionPolarity, 0);
    EXPECT_EQ(s.timerPeriodMs, 20);
    EXPECT_FALSE(s.flag);
    ASSERT_NE(i2c.GetPowerInfo(), nullptr);
    EXPECT_EQ(i2c.GetExtraSettings(), nullptr);
    EXPECT_EQ(i2c.speedKhz, 100);
    EXPECT_EQ(i2c.address, 0);

    i2c.MutableSettings().targetIndex = 2;
    i2c.MutableSettings().attentionPolarity = 1;
    i2c.address = 0x2C;
    i2c.value = -1;
    // 157609 is 397 * 397, the weight of a set pull-up two steps on; a cleared one contributes 0,
    // as in the USB case below. The supplies are not part of the hash.
    uint32_t h = 157609u ^ 1u;
    for (uint32_t v : {1u, 20u, 2u, 0u, 0x2Cu, 100u, 0xFFFFFFFFu, 1u, 1u}) h = h * 397u ^ v;
    EXPECT_EQ(i2c.GetHash(), h);

    Shared::HIDUSBProtocol usb;
    usb.MutableSettings().attentionPullup = false;
    uint32_t u = 0u ^ 1u;
    for (uint32_t v : {0u, 20u, 0u, 0u, 1u}) u = u * 397u ^ v;
    EXPECT_EQ(usb.GetHash(), u);

    Shared::PowerInfo power;
    EXPECT_EQ(power.GetHash(), ((1800u * 157609u ^ 2000u) * 397u ^ 2000u) * 397u ^ 2000u);
}

TEST(ProtocolTest, CloneIsDeepAndEqualityNeedsTheSameKindAndFields) {
    Shared::HIDUSBProtocol usb;
    usb.SetPowerInfo(std::make_unique<Shared::PowerInfo>(3300, 3300, 0, 0));
    auto clone = usb.Clone();
    EXPECT_TRUE(clone->Equals(&usb));
    // Different addresses but equal contents: the clone owns its own supplies.
    EXPECT_NE(clone->GetPowerInfo(), usb.GetPowerInfo());
    EXPECT_TRUE(clone->GetPowerInfo()->Equals(usb.GetPowerInfo()));

    Shared::HIDI2CProtocol i2c;  // same fields, other kind
    Shared::HIDUSBProtocol plain;
    EXPECT_FALSE(i2c.Equals(&plain));
    // Unequal objects may share a hash, so a matching hash never replaces Equals.
    EXPECT_EQ(i2c.GetHash(), plain.GetHash());
    EXPECT_FALSE(plain.Equals(&usb));  // supplies differ
    plain.flag = false;
    // The supplies are the defaults on both sides here, so the changed flag alone makes the
    // difference. The temporary clone lives until the end of the statement, long enough for the
    // bare pointer.
    EXPECT_FALSE(plain.Equals(Shared::HIDUSBProtocol().Clone().get()));
    EXPECT_FALSE(plain.Equals(nullptr));

    EXPECT_TRUE(IsHIDUSBProtocol(&usb));
    EXPECT_FALSE(IsHIDI2CProtocol(&usb));
    EXPECT_TRUE(IsI2CProtocol(Shared::I2CProtocol().Clone().get()));
}

}  // namespace
