#pragma once

// Container images the tests share: one holding every kind of container.

#include "container/image_writer.h"

namespace imagetest {

// Every first-level area, a bootloader with four sub-containers, and the RMI
// defaults of pages 0, 1 and 5; bootloader and self-discovery last, as the
// serializer writes them.
inline ContainerImageWriter FullContainerImage() {
    ContainerImageWriter w;
    w.topLevel = {
        Area(1, 300, 0x10),
        Area(2, 41, 0x20),  // odd length
        Area(8, 64, 0x30),
        Area(7, 32, 0x40),
        DescriptorContainer(9, MakeDescriptor("I2C", 1, 3, 0x04, 0x2C)),
        DescriptorContainer(10, MakeDescriptor("SPI", 0, 0xFF, 0, 3, 0x02)),
        GeneralInformation(0x1234, 0x0102, 1527000, "PR1234567-TOOLID"),
        Area(15, 20, 0x50),
        Area(16, 24, 0x60),
        Area(18, 48, 0x70),
        Area(19, 36, 0x80),
        Area(20, 28, 0x90),
        Area(21, 12, 0xA0),
        Bootloader(7, 2, {Area(4, 80, 0xB0), Area(17, 16, 0xC0), Area(14, 40, 0xD0), Area(6, 24, 0xE0)}),
        SelfDiscovery({PageContainer(0, {{0, {0x01}}, {7, {0x70, 0x71}}}),
                       PageContainer(1, {{255, {0xFF}}}),
                       PageContainer(5, {{2, {0x52, 0x53, 0x54}}})}),
    };
    w.topLevel[0].extra = {0xEE, 0xEF, 0xF0};  // extra data on the firmware container
    w.topLevel[13].flag = 1;
    return w;
}

}  // namespace imagetest
