/*
 * Turns a connection type, a descriptor or a serial number into a controller, and takes
 * controllers down again. Each creator ends in WrapStream, which passes the stream to the create
 * function of the registered ControllerClass. That class is shared state behind one mutex; it is
 * copied out under the lock, so its functions run unlocked. ControllerDestroy asks the class
 * registered at that moment, so the class should not change while controllers made by another one
 * are alive.
 */
#include "tplxapi/enum/controller_factory.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/library/loader.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

// The built-in controller: the engine over its stream, nothing more.
struct EngineController {
    // EngineOfController compares this mark before it hands out the engine.
    uint64_t magic;
    CAPI engine;
    EngineController(CTplxStreamInterface* stream, bool ownsStream) : magic(kMagic), engine(stream, ownsStream) {}
    ~EngineController() { magic = 0; }
    static constexpr uint64_t kMagic = 0x4c52544345474e45ull;
};

ITplxController* CreateEngineController(CTplxStreamInterface* stream, bool ownsStream) {
    // EngineController does not derive from ITplxController, so the result is only an opaque
    // handle: it may be cast back here, but no interface method may be called through it.
    return reinterpret_cast<ITplxController*>(new (std::nothrow) EngineController(stream, ownsStream));
}

void DestroyEngineController(ITplxController* controller) {
    delete reinterpret_cast<EngineController*>(controller);
}

EError EngineControllerLibraryHandle(ITplxController*, uintptr_t*) {
    // Any result but ESuccess makes ControllerDestroy fall through to the destroy function of the
    // class, which is right for an object allocated here.
    return EErrorApiNotImplemented;
}

const ControllerClass kEngineControllerClass{CreateEngineController, DestroyEngineController,
                                             EngineControllerLibraryHandle};

std::mutex& ClassMutex() {
    // Built on first use, so registering a class works even from the initialiser of another static
    // object.
    static std::mutex mutex;
    return mutex;
}

ControllerClass& TheClass() {
    // The reference is to shared state: hold ClassMutex for as long as it is used.
    static ControllerClass controllerClass = kEngineControllerClass;
    return controllerClass;
}

ControllerClass CurrentClass() {
    // Returns a copy, so a class being registered by another thread cannot be seen half written.
    std::lock_guard lock(ClassMutex());
    return TheClass();
}

// Takes over the stream whatever the outcome. A null stream means the creator before it failed and
// is reported as EErrorNoUsb; when create fails the stream still belongs to this side and has to
// be destroyed here, or it would leak.
EError WrapStream(CTplxStreamInterface* stream, ITplxController** controller) {
    if (!stream) return EErrorNoUsb;
    ITplxController* made = CurrentClass().create(stream, true);
    if (!made) {
        StreamDestroy(stream);
        return EErrorResourceAllocationFailure;
    }
    *controller = made;
    return ESuccess;
}

// The socket stream over the loopback host; option 9 is its host.
CTplxStreamInterface* MakeLoopbackSocket(const TplxControllerDescriptor* descriptor) {
    auto* stream = new (std::nothrow) CTplxOverSocket(descriptor);
    if (stream) stream->SetStreamOption(CTplxOverSocket::eOptionHost, "127.0.0.1");
    return stream;
}

}  // namespace

void SetControllerClass(const ControllerClass* controllerClass) {
    std::lock_guard lock(ClassMutex());
    // A class without create or destroy is refused as a whole and the built-in one is used.
    // libraryHandle may be null, which ControllerDestroy checks for.
    TheClass() = controllerClass && controllerClass->create && controllerClass->destroy ? *controllerClass
                                                                                      : kEngineControllerClass;
}

CAPI* EngineOfController(ITplxController* controller) {
    // The class is compared first because the cast below is valid only for objects that
    // CreateEngineController made.
    if (!controller || CurrentClass().create != CreateEngineController) return nullptr;
    auto* engineController = reinterpret_cast<EngineController*>(controller);
    return engineController->magic == EngineController::kMagic ? &engineController->engine : nullptr;
}

EError ControllerCreateByTplxType(int32_t connectionType, ITplxController** controller) {
    if (!controller) return EErrorInvalidParameter;
    *controller = nullptr;
    // Stays null unless a creator sets it, so a failed USB creation reaches WrapStream as a null
    // stream.
    CTplxStreamInterface* stream = nullptr;
    switch (connectionType) {
        case eTplxConnectionUsb: CreateUsbStream(&stream, nullptr); break;
        case eTplxConnectionFtdi: stream = StreamCreateByTplxType(eTplxConnectionFtdi); break;
        case eTplxConnectionSocket: stream = MakeLoopbackSocket(nullptr); break;
        default: return EErrorConnectionTypeUnknown;
    }
    return WrapStream(stream, controller);
}

EError ControllerCreateByDescriptor(ITplxControllerDescriptor* descriptor, ITplxController** controller) {
    if (!controller) return EErrorInvalidParameter;
    *controller = nullptr;
    const TplxControllerDescriptor* record = DescriptorRecordOf(descriptor);
    if (!record) return EErrorInvalidParameter;
    CTplxStreamInterface* stream = nullptr;
    switch (record->ConnectionType) {
        case eTplxConnectionUsb:
        case eTplxConnectionFtdi: stream = StreamCreateByDescriptor(record); break;
        case eTplxConnectionSocket: stream = new (std::nothrow) CTplxOverSocket(record); break;
        default: return EErrorConnectionTypeUnknown;
    }
    return WrapStream(stream, controller);
}

EError ControllerCreateBySerialNumber(const char* serialNumber, ITplxController** controller) {
    if (!controller) return EErrorInvalidParameter;
    *controller = nullptr;
    if (!serialNumber) return EErrorNoUsb;
    try {
        CTplxControllerList list;
        list.Populate();
        for (uint32_t i = 0; i < list.GetCount(); ++i) {
            // The item belongs to the list, so the controller is created inside the loop, while
            // the list is alive. With duplicate serial numbers the first one enumerated is used,
            // even if creating its controller fails.
            ITplxControllerDescriptor* item = list.GetItem(i);
            const char* serial = nullptr;
            if (item->GetValue(eTplxDescriptorSerialNumber, &serial) == ESuccess && serial &&
                std::strcmp(serial, serialNumber) == 0)
                return ControllerCreateByDescriptor(item, controller);
        }
    } catch (const std::bad_alloc&) {
        return EErrorResourceAllocationFailure;
    }
    return EErrorNoUsb;
}

void ControllerDestroy(ITplxController* controller) {
    if (!controller) return;
    const ControllerClass controllerClass = CurrentClass();
    uintptr_t handle = 0;
    // A handle counts only with ESuccess and a value other than 0; otherwise the controller is
    // treated as one of this library.
    if (controllerClass.libraryHandle && controllerClass.libraryHandle(controller, &handle) == ESuccess && handle) {
        // Made by another module: only that module knows how to destroy it.
        auto* library = reinterpret_cast<platform::LibraryHandle>(handle);
        using Destroy = void (*)(ITplxController*);
        if (auto destroy = reinterpret_cast<Destroy>(platform::FindSymbol(library, "TplxController_Destroy")))
            destroy(controller);
        // Comes after destroy has returned, since the code of that function lies in the module
        // being released.
        platform::FreeLibrary(library);
        return;
    }
    controllerClass.destroy(controller);
}
