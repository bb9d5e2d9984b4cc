#pragma once

// The <Connection> element of a production-run configuration for the bench's
// HID-over-USB station (up to three modules), shared by the program tests.
inline constexpr char kHidStationConnection[] =
    "<Connection><MaxNumberDevice>3</MaxNumberDevice>"
    "<Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/><Power Vdd=\"3300\" Vled=\"0\" Vbus=\"5000\" "
    "Vddtx=\"0\"/><I2C Address=\"0x2C\" Speed=\"400\" PullUp=\"true\" AttnPullUp=\"true\"/>"
    "<SPI PullUp=\"true\" AttnPullUp=\"true\" SlaveSelect=\"LowActive\" ByteDelay=\"100\" "
    "BitRate=\"500\" Mode=\"3\"/><Attn>Low</Attn></Connection>\n";
