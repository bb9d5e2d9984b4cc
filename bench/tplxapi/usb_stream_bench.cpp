// Register-read round trips through the command engine to the virtual bench, once
// over the USB stream (the bench's bridge as a virtual USB device) and once over the
// socket stream to the same bridge. Prints reads per second and latency for each,
// the ratio, and what one USB connect costs.
//
//   usb_stream_bench [--reads N] [--bytes N]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/stream_roundtrip.h"
#include "platform/usb/device.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/socket/stream.h"
#include "tplxapi/streams/usb/winusb_registration.h"

namespace {

bench::StreamResult RunUsb(int reads, uint32_t bytes) {
    bench::StreamResult result;
    CTplxStreamInterface* stream = StreamCreateByTplxType(eTplxConnectionUsb);
    if (!stream) {
        std::fprintf(stderr, "no USB bridge found on the bench\n");
        std::exit(1);
    }
    {
        CAPI engine(stream, false);
        bench::PowerUp(engine, result);
        bench::MeasureReads(engine, reads, bytes, result);
        engine.Disconnect();
    }
    stream->Disconnect();
    StreamDestroy(stream);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int reads = 3000;
    uint32_t bytes = 6;
    if (!bench::ParseReadArguments(argc, argv, reads, bytes)) return 2;
    orvane::test::VbenchProcess bench;
    if (!bench.Start(orvane::test::VbenchScenario{})) {
        std::fprintf(stderr, "vbench did not start: %s\n", bench.error().c_str());
        return 1;
    }
    setenv("ORVANE_VIRTUAL_HW", bench.virtual_hw_path().c_str(), 1);
    RegisterWinUsbTransport(UsbBackendMaker{&platform::MakeUsbBackend, &platform::BridgeUsbIds});

    std::printf("%d register reads of %u bytes from the module on target 0 of vbench\n", reads, bytes);
    const bench::StreamResult socket = bench::RunSocketReads(bench.port(), reads, bytes);
    const bench::StreamResult usb = RunUsb(reads, bytes);
    bench::PrintReads("CAPI + socket", socket);
    bench::PrintReads("CAPI + USB", usb);
    if (socket.reads.perSecond > 0)
        std::printf("ratio (USB / socket reads per second): %.3f\n", usb.reads.perSecond / socket.reads.perSecond);
    UnregisterWinUsbTransport();
    return socket.reads.failures == 0 && usb.reads.failures == 0 ? 0 : 1;
}
