#pragma once

#include <cstdint>

#include "tplx/tplx_descriptor.h"
#include "tplxapi/streams/interface.h"

class CAPI;

// Making controllers over streams. The controller object model registers its
// class here; until it does, a controller is the command engine over its
// stream (reachable through EngineOfController).
struct ControllerClass {
    // A controller over the stream; null when it cannot be made (the stream is
    // then still the caller's).
    ITplxController* (*create)(CTplxStreamInterface* stream, bool ownsStream) = nullptr;
    // Deletes through the virtual destructor.
    void (*destroy)(ITplxController* controller) = nullptr;
    // The controller option "LibraryHandle": 0 with the module that made the
    // controller, or 27 for controllers of this library.
    EError (*libraryHandle)(ITplxController* controller, uintptr_t* handle) = nullptr;
};
// Null puts the built-in class back.
void SetControllerClass(const ControllerClass* controllerClass);

// The engine of a controller of the built-in class, else null.
CAPI* EngineOfController(ITplxController* controller);

// Every creator hands the stream to the controller (it owns and destroys it),
// so no stream outlives its controller. Controllers come back unconnected.
// 34 for an unknown type, 1 when no stream can be made, 31 when the controller
// cannot (the stream is deleted).
EError ControllerCreateByTplxType(int32_t connectionType, ITplxController** controller);
// 45 for an object that is not a descriptor of this library.
EError ControllerCreateByDescriptor(ITplxControllerDescriptor* descriptor, ITplxController** controller);
// 1 when no enumerated bridge has exactly that serial number.
EError ControllerCreateBySerialNumber(const char* serialNumber, ITplxController** controller);
// A controller made elsewhere goes back to its module's TplxController_Destroy.
void ControllerDestroy(ITplxController* controller);
