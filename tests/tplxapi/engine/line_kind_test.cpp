// What each command line the library builds is when its answer does not come:
// asked again (a read), carried out at most once (a write, a configuration),
// or held on purpose by the bridge (a measurement, a wait for attention).

#include "tplxapi/engine/line_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace line_kind_test {

struct Case {
    const char* line;
    LineKind kind;
};

TEST(LineKind, EachLineTheLibraryBuilds) {
    const Case cases[] = {
        {"identify", LineKind::kRepeatable},
        {"identify\n", LineKind::kRepeatable},
        {"target=0 gpio", LineKind::kRepeatable},
        {"target=12 gpio", LineKind::kRepeatable},
        {"target=0 gpio mask=00000005 value=00000005", LineKind::kOnce},
        {"target=1 gpio config setModeOutput=00000005 setModeInput=0 setModeIdle=0 pp=0 od=0 pu=0 pd=0",
         LineKind::kOnce},
        // Register reads: an address of one or two bytes, then the read.
        {"target=0 rmi bus-addr=2c wr=10 rd=4", LineKind::kRepeatable},
        {"target=0 rmi wr=0010 rd=4", LineKind::kRepeatable},
        {"target=0 rmi rd=4", LineKind::kRepeatable},
        {"target=0 rmi wr=10 rd=4 wr=20 rd=2", LineKind::kRepeatable},
        {"target=0 rmi bus-addr=002c wr=00 rd=33", LineKind::kRepeatable},
        // Writes: data after the address, an address with no read after it.
        {"target=0 rmi wr=0010AABB", LineKind::kOnce},
        {"target=0 rmi bus-addr=2c wr=10aabb", LineKind::kOnce},
        {"target=0 rmi wr=10", LineKind::kOnce},
        {"target=0 rmi wr=ff01 wr=10 rd=4", LineKind::kOnce},
        {"target=0 rmi wr=10 wr=20 rd=4", LineKind::kOnce},
        {"target=0 rmi wr=800400042000 wr=00 rd=33", LineKind::kOnce},
        {"target=0 rmi", LineKind::kOnce},
        {"target=0 rmi rd=x", LineKind::kOnce},
        {"target=0 rmi wr=1g rd=4", LineKind::kOnce},
        {"target=0 rmi attnResponse=low wr=10 rd=4", LineKind::kOnce},
        // Held on purpose.
        {"target=0 rmi waitOnTimeout=5000 waitOn=attnLow wr=10 rd=4", LineKind::kHeld},
        {"target=0 rmi delay=5 wr=10 rd=4", LineKind::kHeld},
        {"target=0 measure devvolt", LineKind::kHeld},
        {"target=0 measure attnPeriod wr=14 attn-assert=low", LineKind::kHeld},
        {"target=0 measure reportPeriod command=03 timeout=900", LineKind::kHeld},
        {"target=0 asic reset level=low output=push-pull time=10", LineKind::kHeld},
        {"calibrate", LineKind::kHeld},
        {"reset", LineKind::kHeld},
        {"program controller", LineKind::kHeld},
        {"program end", LineKind::kHeld},
        // Everything else goes at most once.
        {"target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low", LineKind::kOnce},
        {"target=0 power on", LineKind::kOnce},
        {"target=0 power off", LineKind::kOnce},
        {"set name=1", LineKind::kOnce},
        {":10010000214601360121470136007EFE09D2190140", LineKind::kOnce},
        {"\n", LineKind::kOnce},
        {"", LineKind::kOnce},
        {"target= gpio", LineKind::kOnce},
        {"target=x gpio", LineKind::kOnce},
        {"identify now", LineKind::kOnce},
        {"programs", LineKind::kOnce},
    };
    for (const Case& c : cases) EXPECT_EQ(KindOfLine(c.line), c.kind) << "'" << c.line << "'";
    EXPECT_EQ(KindOfLine(nullptr), LineKind::kOnce);
}

// Every short run of register steps: a line is a read only when each address
// step has a read right after it and no step writes data.
TEST(LineKind, EveryShortRunOfRegisterSteps) {
    const char* const steps[] = {"wr=10", "wr=0010", "wr=10aa", "wr=10aabb", "rd=4", "bus-addr=2c", "zz=1"};
    const int n = static_cast<int>(sizeof steps / sizeof steps[0]);
    for (int length = 1; length <= 3; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i) total *= n;
        for (int index = 0; index < total; ++index) {
            std::string line = "target=0 rmi";
            bool reads = false;
            bool addressAhead = false;
            bool writes = false;
            for (int i = 0, rest = index; i < length; ++i, rest /= n) {
                const std::string step = steps[rest % n];
                line += " " + step;
                if (step == "rd=4") {
                    reads = true;
                    addressAhead = false;
                } else if (step == "bus-addr=2c") {
                    writes |= addressAhead;
                } else if (step == "zz=1" || step == "wr=10aabb" || addressAhead) {
                    writes = true;
                } else {
                    addressAhead = true;  // two or four digits: an address
                }
            }
            const bool read = reads && !writes && !addressAhead;
            EXPECT_EQ(KindOfLine(line.c_str()), read ? LineKind::kRepeatable : LineKind::kOnce) << line;
        }
    }
}

}  // namespace line_kind_test
