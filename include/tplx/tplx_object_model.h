/* The bridge library's object model: a controller per bridge, target objects
   for its numbered targets and protocol objects for the bus configured on a
   target. Controllers come from TplxController_CreateByTplxType,
   TplxController_CreateByDescriptor and TplxController_CreateBySerialNumber and
   go back through TplxController_Destroy.

   Every interface declares its operations in their documented slot order,
   the deleting destructor first. Callers use them through this header only;
   nothing may index the tables by number. */
#ifndef TPLX_TPLX_OBJECT_MODEL_H
#define TPLX_TPLX_OBJECT_MODEL_H

#include <stdint.h>

#include "tplx/tplx_api.h"
#include "tplx/tplx_descriptor.h"
#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"

#ifdef __cplusplus

class ITplxTarget;
class ITplxProtocol;
class ITplxRmi4Transaction;
class ITplxAsicDebugProtocol;

/* The standard-call and cdecl line callbacks are one function type here, so
   the standard-call registration takes the function wrapped in this record to
   stay a separate operation. */
struct TplxLineCallbackStd {
    TplxLineCallback function;
};

/* One bridge. Results are EError unless stated. */
class ITplxController {
  public:
    virtual ~ITplxController() = default;                               /* 0 */
    virtual void Destroy() = 0;                                         /* 1: deletes the controller */
    virtual bool IsConnected() = 0;                                     /* 2 */
    virtual EError Connect() = 0;                                       /* 3 */
    virtual void Disconnect() = 0;                                      /* 4 */
    virtual const char* GetErrorString() = 0;                           /* 5: the engine's last error text */
    virtual EError Identify(tIdentify* out, uint32_t size) = 0;         /* 6 */
    virtual EError Calibrate(uint32_t timeoutMs = TIMEOUT_DEFAULT) = 0; /* 7 */
    /* 8-10: bridge firmware update, callback form. */
    virtual int StartProgramController(const char* file, void* context,
                                       TplxProgramProgressCallback callback) = 0;
    virtual EError CancelProgramController() = 0;
    virtual const char* GetProgramControllerError() = 0;
    /* 11-13: id 0 the parameter text, id 1 the time-out in milliseconds. The
       untyped form takes no parameter (47 for ids 0 and 1, else 45). */
    virtual EError SetControllerParameter(uint32_t id, const void* value) = 0;
    virtual EError SetControllerParameter(uint32_t id, uint32_t value) = 0;
    virtual EError SetControllerParameter(uint32_t id, const char* text) = 0;
    /* 14-16: 1 time-out, 2 bridge type, 3-5 firmware major, minor and build,
       6-7 command protocol major and minor, 9 board revision (numbers); 0 the
       serial number and 8 the identify information (texts). */
    virtual EError GetControllerParameter(uint32_t id, const void* value) = 0;
    virtual EError GetControllerParameter(uint32_t id, uint32_t& out) = 0;
    virtual EError GetControllerParameter(uint32_t id, const char*& out) = 0;
    /* 17-19: "set name=value" lines. Reading an option is not available (27). */
    virtual EError SetControllerOption(const char* name, uint32_t value) = 0;
    virtual EError SetControllerOption(const char* name, const char* value) = 0;
    virtual EError GetControllerOption(const char* name, uintptr_t* value) = 0;
    /* 20: a new target object; destroy it before its controller. */
    virtual EError CreateTarget(ITplxTarget** out, uint16_t targetIndex) = 0;
    /* 21-24: the stream's options. */
    virtual EError SetStreamOptionAsString(int option, const char* value) = 0;
    virtual EError GetStreamOptionAsString(int option, const char*& value) = 0;
    virtual EError SetStreamOptionAsUInteger32(int option, uint32_t value) = 0;
    virtual EError GetStreamOptionAsUInteger32(int option, uint32_t& value) = 0;
};

/* Voltage kinds of SetVoltageLevel: 0 vdd, 1 vpu, 2 vled, 3 vddtx. */
enum ETplxVoltageKind { eVoltageVdd = 0, eVoltageVpu = 1, eVoltageVled = 2, eVoltageVddtx = 3 };
/* Measurement types of ReadMeasurement. */
enum ETplxMeasurement { eMeasureVdd = 0, eMeasureIdd = 1, eMeasureIled = 2, eMeasureAttnPeriod = 3 };

/* One numbered target of a bridge. */
class ITplxTarget {
  public:
    virtual ~ITplxTarget() = default; /* 0 */
    virtual void Destroy() = 0;       /* 1 */
    virtual EError PowerOn() = 0;     /* 2: with the voltages set, in set order */
    virtual EError PowerOff() = 0;    /* 3 */
    virtual EError SetVoltageLevel(uint32_t kind, uint32_t millivolts) = 0; /* 4 */
    virtual EError ClearVoltageLevel(uint32_t kind) = 0; /* 5: the first entry of the kind */
    virtual EError Deconfigure() = 0;                    /* 6 */
    virtual EError ReadMeasurement(uint32_t type, float* min, float* max, float* avg) = 0; /* 7 */
    virtual EError Line_SetCallback(TplxLineCallbackStd callback, void* context) = 0;      /* 8 */
    virtual EError Line_SetCallback(TplxLineCallback callback, void* context) = 0;         /* 9 */
    virtual EError SetTimeout(uint32_t milliseconds) = 0;                                  /* 10 */
    /* 11: protocol types 1 RMI4 over SMBus, 2 over I2C, 3 over SPI, 12 HID over
       I2C (an ITplxRmi4Protocol), 200 and 201 the ASIC debugger. The caller
       deletes the protocol. */
    virtual EError CreateProtocol(ITplxProtocol** out, uint32_t type) = 0;
    virtual uint16_t GetTargetIndex() = 0; /* 12 */
};

/* One bus configuration of a target. Beware the overloads: give the value its
   exact type (bool or uint32_t, uint32_t or const char*). */
class ITplxProtocol {
  public:
    virtual ~ITplxProtocol() = default;      /* 0: the owner deletes the protocol */
    virtual void Destroy() = 0;              /* 1: does nothing */
    virtual uint32_t GetType() = 0;          /* 2 */
    virtual ITplxTarget* GetTarget() = 0;    /* 3 */
    virtual uint16_t GetTargetIndex() = 0;   /* 4 */
    virtual EError ClearConfiguration() = 0; /* 5 */
    virtual EError Configure() = 0;          /* 6: sends the collected settings */
    virtual EError Deconfigure() = 0;        /* 7 */
    /* 8-9: 0 byteDelay, 1 spiMode, 2 pull-ups (bool true = yes, or 0 yes and
       1 no), 3 speed, 4 attn (0 none, 1 low, 2 high, 3 high,low), 5 ssActive
       (0 high, 1 low), 6 keyName (0 a1, 1 cob, 2 spa1, 3 fpga), 7 time-out,
       8 bitRate, 10 mode (0 master, 1 slave), 11 postResetDelay. */
    virtual EError SetConfigurationParameter(uint32_t id, bool value) = 0;
    virtual EError SetConfigurationParameter(uint32_t id, uint32_t value) = 0;
    virtual EError SetOption(uint32_t id, uint32_t value, uint32_t timeoutMs) = 0;     /* 10 */
    virtual EError SetOption(uint32_t id, const char* value, uint32_t timeoutMs) = 0;  /* 11 */
    virtual EError GetOption(uint32_t id, uint32_t& value, uint32_t timeoutMs) = 0;    /* 12 */
    virtual EError GetOption(uint32_t id, const char*& value, uint32_t timeoutMs) = 0; /* 13 */
};

/* Register access of the RMI4 protocols; addresses default to the
   transaction's (eDefaultAddress). */
class ITplxRmi4Protocol : public virtual ITplxProtocol {
  public:
    virtual EError Read(unsigned char* data, uint16_t address = eDefaultAddress,
                        uint16_t busAddress = eDefaultAddress) = 0; /* 0 */
    virtual EError Read(unsigned char* data, uint32_t count, uint16_t address = eDefaultAddress,
                        uint16_t busAddress = eDefaultAddress) = 0; /* 1 */
    virtual EError Write(unsigned char value, uint16_t address = eDefaultAddress,
                         uint16_t busAddress = eDefaultAddress) = 0; /* 2 */
    virtual EError Write(const unsigned char* data, uint32_t count, uint16_t address = eDefaultAddress,
                         uint16_t busAddress = eDefaultAddress) = 0; /* 3 */
    /* 4: a new transaction owned by the caller, or null. */
    virtual ITplxRmi4Transaction* CreateTransaction() = 0;
};

#endif /* __cplusplus */

#endif /* TPLX_TPLX_OBJECT_MODEL_H */
