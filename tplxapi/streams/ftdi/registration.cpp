/*
 * Plugs the FTDI serial stream into three places: the maker of its backend, the maker of its
 * streams and the list of enumerators. The list is changed by swapping in an empty one, editing
 * what comes back and storing it again. Unregistering edits the list the same way, then clears
 * both makers.
 */
#include "tplxapi/streams/ftdi/registration.h"

#include <new>

#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/stream_factory.h"

namespace {

CTplxStreamInterface* MakeVexloStream(const TplxControllerDescriptor* descriptor) {
    return new (std::nothrow) VexloStream(descriptor);
}

class VexloEnumerator final : public IBridgeEnumerator {
  public:
    void EnumerateDevices(CTplxControllerList& list) override { VexloStream::EnumerateDevices(list); }
};

bool IsVexloEnumerator(const std::shared_ptr<IBridgeEnumerator>& enumerator) {
    return dynamic_cast<VexloEnumerator*>(enumerator.get()) != nullptr;
}

}  // namespace

void RegisterVexloTransport(FtdiBackendMaker maker) {
    VexloStream::SetBackendMaker(maker);
    SetSerialLinkStreamMaker(&MakeVexloStream);
    // FTDI bridges come last in every enumeration.
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators = SetBridgeEnumerators({});
    // Drops the enumerator of an earlier registration, so that registering twice does not list
    // each converter twice.
    std::erase_if(enumerators, IsVexloEnumerator);
    enumerators.push_back(std::make_shared<VexloEnumerator>());
    SetBridgeEnumerators(std::move(enumerators));
}

void UnregisterVexloTransport() {
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators = SetBridgeEnumerators({});
    std::erase_if(enumerators, IsVexloEnumerator);
    SetBridgeEnumerators(std::move(enumerators));
    SetSerialLinkStreamMaker(nullptr);
    VexloStream::SetBackendMaker(nullptr);
}
