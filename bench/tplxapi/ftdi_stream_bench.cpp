// Register-read round trips through the command engine to the virtual bench, once
// over the FTDI serial stream (the bench's bridge behind a virtual FTDI converter)
// and once over the socket stream to the same bridge. Prints reads per second and
// latency for each, the ratio, and how often the link time-out was programmed.
//
//   ftdi_stream_bench [--reads N] [--bytes N]

#include <stdlib.h>

#include <cstdio>

#include "platform/ftdi/device.h"
#include "bench/common/stream_roundtrip.h"
#include "support/vbench_process.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/ftdi/registration.h"
#include "tplxapi/streams/ftdi/stream.h"

int main(int argc, char** argv) {
    int reads = 3000;
    uint32_t bytes = 6;
    if (!bench::ParseReadArguments(argc, argv, reads, bytes)) return 2;
    orvane::test::VbenchScenario scenario;
    scenario.extra = "[ftdi]\nbridge = 0\n";
    orvane::test::VbenchProcess vbench;
    if (!vbench.Start(scenario)) {
        std::fprintf(stderr, "vbench did not start: %s\n", vbench.error().c_str());
        return 1;
    }
    setenv("ORVANE_VIRTUAL_HW", vbench.virtual_hw_path().c_str(), 1);
    RegisterVexloTransport(&platform::MakeFtdiBackend);

    std::printf("%d register reads of %u bytes from the module on target 0 of vbench\n", reads, bytes);
    const bench::StreamResult socket = bench::RunSocketReads(vbench.port(), reads, bytes);
    bench::StreamResult ftdi;
    uint32_t timeoutChanges = 0;
    CTplxStreamInterface* stream = StreamCreateByTplxType(eTplxConnectionFtdi);
    auto* vexlo = dynamic_cast<VexloStream*>(stream);
    if (!vexlo) {
        std::fprintf(stderr, "no FTDI stream\n");
        return 1;
    }
    {
        CAPI engine(stream, false);
        bench::PowerUp(engine, ftdi);
        bench::MeasureReads(engine, reads, bytes, ftdi);
        timeoutChanges = vexlo->LinkTimeoutChanges();
        engine.Disconnect();
    }
    stream->Disconnect();
    StreamDestroy(stream);
    bench::PrintReads("CAPI + socket", socket);
    bench::PrintReads("CAPI + FTDI", ftdi);
    if (socket.reads.perSecond > 0)
        std::printf("ratio (FTDI / socket reads per second): %.3f\n", ftdi.reads.perSecond / socket.reads.perSecond);
    std::printf("link time-out programmed %u times over %d reads\n", timeoutChanges, reads + 100);
    UnregisterVexloTransport();
    return socket.reads.failures == 0 && ftdi.reads.failures == 0 ? 0 : 1;
}
