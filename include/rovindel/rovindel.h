/* The reflash library (libOrvane.Rovindel.so): the reflash object with its
   fixed slot order, the flat Rovindel_ functions, option and value ids, result
   codes, version record and callback types. Usable from C (flat functions) and
   C++ (the object's slots).

   The slot order of RovindelInterface is a binary interface between
   deliverables: callers built with g++ from this header call the slots
   directly. Under the Itanium C++ ABI the virtual destructor takes two vtable
   entries, so a foreign caller counting slots must count it twice. Never add,
   remove, reorder or overload a virtual function here. */
#ifndef ROVINDEL_ROVINDEL_H
#define ROVINDEL_ROVINDEL_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifndef ROVINDEL_EXPORT
#define ROVINDEL_EXPORT __attribute__((visibility("default")))
#endif

/* The RMI4 specification revision the engine supports. */
#define SUPPORT_REV 11

/* The interface version Rovindel_Create takes. */
#define ROVINDEL_INTERFACE_VERSION 1

/* Result codes of every slot and flat function (0 success). 11-13 and 89 are
   never recorded; 89 is returned by the image object only. */
#ifdef __cplusplus
enum ERovindelError : uint32_t {
#else
enum ERovindelError {
#endif
    ROVINDEL_SUCCESS = 0,
    ROVINDEL_ERR_UNDEFINED_PROTOCOL = 1,
    ROVINDEL_ERR_INVALID_POINTER = 2,
    ROVINDEL_ERR_INVALID_PARAMETER = 3,
    ROVINDEL_ERR_UNINITIALIZED = 4,
    ROVINDEL_ERR_CREATE_FAILED = 5,
    ROVINDEL_ERR_DESTROY_FAILED = 6,
    ROVINDEL_ERR_OPTION_UNSUPPORTED = 7,
    ROVINDEL_ERR_TARGET_NOT_CONFIGURED = 8,
    ROVINDEL_ERR_UNINITIALIZE_FAILED = 9,
    ROVINDEL_ERR_IDLE_TIMEOUT_AFTER_BOOTLOADER_ID = 10,
    ROVINDEL_ERR_RESET_IN_BOOTLOADER = 14,
    ROVINDEL_ERR_DEVICE_UNLOCKED = 15,
    ROVINDEL_ERR_LOCKDOWN_NEEDS_V2 = 16,
    ROVINDEL_ERR_LOCKDOWN_VERSION_UNKNOWN = 17,
    ROVINDEL_ERR_CRC_NOT_SUPPORTED = 18,
    ROVINDEL_ERR_NO_LOCKDOWN_DATA = 19,
    ROVINDEL_ERR_IMAGE_DEVICE_MISMATCH = 20,
    ROVINDEL_ERR_NO_IMAGE_FOR_BSR = 21,
    ROVINDEL_ERR_IMAGE_VERSION_0 = 22,
    ROVINDEL_ERR_V2_UI_PROTOCOL = 23,
    ROVINDEL_ERR_V2_BL_PROTOCOL = 24,
    ROVINDEL_ERR_V3_BL_PROTOCOL = 25,
    ROVINDEL_ERR_V3_UI_PROTOCOL = 26,
    ROVINDEL_ERR_READ_FLASH_BLOCK_DATA_STATUS = 27,
    ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR = 28,
    ROVINDEL_ERR_INVALID_SPI_MODE = 29,
    ROVINDEL_ERR_OPEN_FILE = 30,
    ROVINDEL_ERR_NO_IMAGE_HEADER = 31,
    ROVINDEL_ERR_IMAGE_CHECKSUM = 32,
    ROVINDEL_ERR_IMAGE_SIZE = 33,
    ROVINDEL_ERR_CONFIG_SIZE = 34,
    ROVINDEL_ERR_WRITE_CONFIG_UNLOCKED = 35,
    ROVINDEL_ERR_IMAGE_VALIDATION_MCU = 36,
    ROVINDEL_ERR_CONTROLLER_INIT = 37,
    ROVINDEL_ERR_LIBRARY_NOT_FOUND = 38,
    ROVINDEL_ERR_NO_POWER_OFF = 39,
    ROVINDEL_ERR_NO_POWER_ON_VOLTAGE = 40,
    ROVINDEL_ERR_NO_INITIALIZE = 41,
    ROVINDEL_ERR_NO_CREATE_BY_SERIAL = 42,
    ROVINDEL_ERR_NO_READ_REGISTER = 43,
    ROVINDEL_ERR_NO_WRITE_REGISTER = 44,
    ROVINDEL_ERR_NO_CONFIG_I2C = 45,
    ROVINDEL_ERR_NO_SET_LINE_CALLBACK = 46,
    ROVINDEL_ERR_NO_CONFIG_SPI = 47,
    ROVINDEL_ERR_NO_CONFIG_PS2 = 48,
    ROVINDEL_ERR_NO_CONFIG_RMI_OVER_PS2 = 49,
    ROVINDEL_ERR_NO_PACKET_TX = 50,
    ROVINDEL_ERR_NO_PACKET_RX_CALLBACK = 51,
    ROVINDEL_ERR_PS2_RESET_ACK_TIMEOUT = 52,
    ROVINDEL_ERR_NO_BOOTLOADER_F01 = 53,
    ROVINDEL_ERR_NO_BOOTLOADER_F34 = 54,
    ROVINDEL_ERR_COMMAND_TIMEOUT = 55,
    ROVINDEL_ERR_COMMAND_NOT_IDLE = 56,
    ROVINDEL_ERR_COMMAND_FLASH_STATUS = 57,
    ROVINDEL_ERR_CONFIG_ALLOCATION = 58,
    ROVINDEL_ERR_INVALID_BSR = 59,
    ROVINDEL_ERR_RESET_TIMEOUT = 60,
    ROVINDEL_ERR_CANNOT_CONNECT = 61,
    ROVINDEL_ERR_POLLING_ATTENTION_TIMEOUT = 62,
    ROVINDEL_ERR_ATTENTION_TIMEOUT = 63,
    ROVINDEL_ERR_NOT_CONNECTED = 64,
    ROVINDEL_ERR_GENERIC = 65,
    ROVINDEL_ERR_TPLX = 66,
    ROVINDEL_ERR_SYSTEM = 67,
    ROVINDEL_ERR_NO_TRANSACTION = 68,
    ROVINDEL_ERR_CONTROLLER_EXCEPTION = 69,
    ROVINDEL_ERR_WRITE_CONFIG_FILE = 70,
    ROVINDEL_ERR_GET_VALUE = 71,
    ROVINDEL_ERR_VALUE_BEFORE_MODULE_INFORMATION = 72,
    ROVINDEL_ERR_CONFIG_TARGET = 73,
    ROVINDEL_ERR_UNLOCKED_NO_LOCKDOWN_DATA = 74,
    ROVINDEL_ERR_DOWNLOAD = 75,
    ROVINDEL_ERR_PAGE_SELECT_AFTER_CONFIG = 76,
    ROVINDEL_ERR_NO_TPLX_FUNCTION = 77,
    ROVINDEL_ERR_NOT_UNLOCKED = 78,
    ROVINDEL_ERR_NO_CONFIG_NATIVE = 79,
    ROVINDEL_ERR_NO_CONFIG_SMBUS = 80,
    ROVINDEL_ERR_NO_CONFIG_HID_OVER_I2C = 81,
    ROVINDEL_ERR_NO_CONFIG_HID_OVER_USB = 82,
    ROVINDEL_ERR_FIRMWARE_UNSUPPORTED = 83,
    ROVINDEL_ERR_NO_POWER_ON_EX = 84,
    ROVINDEL_ERR_NO_GPIO = 85,
    ROVINDEL_ERR_BRIDGE_UNSUPPORTED = 86,
    ROVINDEL_ERR_NO_IMAGE_BUILD = 87,
    ROVINDEL_ERR_IMAGE_OUT_OF_DATE = 88,
    ROVINDEL_ERR_NO_PROTOCOL_DESCRIPTORS = 89,
    ROVINDEL_ERR_IMAGE_NO_GUEST_CODE = 90,
    ROVINDEL_ERR_DEVICE_NO_GUEST_CODE = 91,
    ROVINDEL_ERR_BOOTLOADER_CONFIG_FULL = 92,
    ROVINDEL_ERR_GUEST_CODE_AREA_MISSING = 93,
    /* The caller's stop flag (option 62) was set before the module entered its
       bootloader (94), or between blocks: the module stays in its bootloader (95). */
    ROVINDEL_ERR_STOPPED_BEFORE_BOOTLOADER = 94,
    ROVINDEL_ERR_STOPPED_BETWEEN_BLOCKS = 95,
};
#ifndef __cplusplus
typedef enum ERovindelError ERovindelError;
#endif

/* Option ids, with the setter that takes each: U SetOptionAsUint,
   I SetOptionAsInt (U and I take each other's ids), B SetOptionAsBool,
   P SetOption. */
enum ERovindelOption {
    PHYSICAL_PROTOCOL = 0,                        /* I: 1 I2C, 2 SPI, 3 PS/2, 4 USB, 6 SMBus, 7 native, 8 HID/I2C, 9 HID/USB, 11 touchpad driver */
    VOLTAGE_VDD = 1,                              /* U, I: mV */
    VOLTAGE_VIO = 2,                              /* U, I: mV */
    VOLTAGE_VLED = 3,                             /* U, I: mV */
    VOLTAGE_BSR = 4,                              /* I: bus select / MCU index, 0xFFFF all */
    REPRORT_PROGRESS = 5,                         /* B */
    TARGET = 6,                                   /* I */
    ROVINDEL_OPTIONS_ATTENTION_UI = 7,            /* I: 0 none, 1 low, 2 high */
    ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER = 8,    /* I */
    PULLUP_UI = 9,                                /* I */
    PULLUP_BOOTLOADER = 10,                       /* I */
    I2C_ADDRESS_UI = 11,                          /* I */
    I2C_ADDRESS_BOOTLOADER = 12,                  /* I */
    I2C_SPEED = 13,                               /* I: kHz */
    SPI_MODE_UI = 14,                             /* I */
    SPI_MODE_BOOTLOADER = 15,                     /* I */
    SPI_SSB_UI = 16,                              /* I */
    SPI_SSB_BOOTLOADER = 17,                      /* I */
    SPI_BITRATE = 18,                             /* I: kHz */
    SPI_BYTEDELAY = 19,                           /* U */
    PS2_TURBO = 20,                               /* B */
    SERIAL_NUMBER = 21,                           /* I: decimal serial number of the bridge */
    TPLX_HANDLE = 22,                             /* P: a controller handle of the caller's */
    POWEROFF_ONEXIT = 23,                         /* B */
    PREPOWERON_DELAY = 24,                        /* U: ms */
    POSTPOWERON_DELAY = 25,                       /* U: ms */
    PREEMPTUIENTRY = 26,                          /* B */
    CALCULATE_CRC = 27,                           /* B */
    ERASE_TIMEOUT = 28,                           /* U: ms */
    BL_REFLASH_ATTN_TIMEOUT = 29,                 /* U: ms */
    RESET_ATTN_TIMEOUT = 30,                      /* U: ms */
    FLASH_BLL = 31,                               /* B */
    OMIT_LOCKDOWN = 32,                           /* B */
    ROVINDEL_OPTIONS_BULK_BLOCK = 33,             /* I: firmware blocks per transaction */
    SMBUS_ADDRESS_UI = 34,                        /* I */
    SMBUS_ADDRESS_BOOTLOADER = 35,                /* I */
    SMBUS_SPEED = 36,                             /* I */
    ROVINDEL_OPTIONS_BULK_BYTES = 37,             /* I: bytes per transaction */
    NETWORK_ADDRESS = 38,                         /* P: text */
    PORT = 39,                                    /* P: text */
    SPI_MODE_LOCKDOWN = 40,                       /* I */
    ROVINDEL_OPTIONS_ATTENTION_LOCKDOWN = 41,     /* I */
    PULLUP_LOCKDOWN = 42,                         /* I */
    I2C_ADDRESS_LOCKDOWN = 43,                    /* I */
    ROVINDEL_OPTIONS_LOCALE = 44,                 /* I: 0 system, 1 English, 2 simplified, 3 traditional Chinese */
    ROVINDEL_OPTIONS_DISPLAY_CONFIG = 45,         /* B */
    HIDI2C_ADDRESS_UI = 46,                       /* I */
    HIDI2C_ADDRESS_BOOTLOADER = 47,               /* I */
    ROVINDEL_OPTIONS_IMG_UI_CONFIG_ARRAY = 48,    /* B */
    ROVINDEL_OPTIONS_IMG_UI_CONFIG_ARRAY2 = 49,   /* B */
    VOLTAGE_VTX = 50,                             /* U, I: mV */
    ROVINDEL_OPTIONS_POWER_SEQUENCE = 51,         /* I: 0 normal, 1 TDDI */
    RESET_DELAY = 52,                             /* U: ms */
    ROVINDEL_OPTIONS_TEST_FLASHCOMMAND_STATUS = 53, /* B */
    ROVINDEL_OPTIONS_CONFIG_SELECTOR = 54,        /* I: 0 UI, 1 permanent, 2 bootloader, 3 display */
    ROVINDEL_OPTIONS_HID_BACK_FINGER_MODE = 55,   /* B */
    ROVINDEL_OPTIONS_INSYSTEM = 56,               /* B */
    ROVINDEL_OPTIONS_SKIP_BLOCK = 57,             /* I */
    ROVINDEL_OPTIONS_LUME_CONNECTION = 58,        /* B: use the remote-client back-end */
    ROVINDEL_OPTIONS_EXIT_AFTER_RESET = 59,       /* B */
    ERASE_DELAY = 60,                             /* U: ms */
    ROVINDEL_OPTIONS_SKIP_STATUS_CHECK = 61,      /* B */
    /* P: a const volatile sig_atomic_t* (a signal handler may set it) the
       engine reads before entering the bootloader and before each block it
       writes: nonzero ends the command there (94, 95); null: none. */
    ROVINDEL_OPTIONS_STOP_FLAG = 62,
};

/* Value ids of the GetValue slots, read after ReadModuleInformation. */
enum ERovindelValue {
    ROVINDEL_VALUE_INTERRUPT_STATUS = 0,          /* uchar */
    ROVINDEL_VALUE_DEVICE_STATUS = 1,             /* uchar */
    ROVINDEL_VALUE_IN_BOOTLOADER = 2,             /* bool */
    ROVINDEL_VALUE_PRODUCT_ID = 3,                /* uchar array, 0-10 */
    ROVINDEL_VALUE_FAMILY = 4,                    /* uchar */
    ROVINDEL_VALUE_FIRMWARE_REVISION = 5,         /* uchar */
    ROVINDEL_VALUE_BOOTLOADER_PRODUCT_ID = 6,     /* uchar array, 0-10 */
    ROVINDEL_VALUE_BOOTLOADER_FAMILY = 7,         /* uchar */
    ROVINDEL_VALUE_BOOTLOADER_FIRMWARE_REVISION = 8, /* uchar */
    ROVINDEL_VALUE_BOOTLOADER_ID = 9,             /* uchar array, 0-3 */
    ROVINDEL_VALUE_BOOTLOADER_BUILD = 10,         /* uint */
    ROVINDEL_VALUE_BOOTLOADER_VERSION = 11,       /* uint (major); uchar array 0 major, 1 minor */
    ROVINDEL_VALUE_BUILD_NUMBER = 12,             /* uint */
    ROVINDEL_VALUE_PUBLIC_FUNCTIONS = 13,         /* uchar array */
    ROVINDEL_VALUE_PRIVATE_FUNCTIONS = 14,        /* uchar array */
    ROVINDEL_VALUE_UI_FIRMWARE_BLOCKS = 15,       /* uint */
    ROVINDEL_VALUE_MULTI_MCU = 16,                /* bool */
    ROVINDEL_VALUE_IS_SLAVE = 17,                 /* bool */
    ROVINDEL_VALUE_UNLOCKED = 18,                 /* bool */
    ROVINDEL_VALUE_FIRST_DEVICE = 19,             /* uint */
    ROVINDEL_VALUE_END_DEVICE = 20,               /* uint, exclusive */
    ROVINDEL_VALUE_PUBLIC_FUNCTION_COUNT = 21,    /* uint */
    ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT = 22,   /* uint */
    ROVINDEL_VALUE_I2C_BOOTLOADER_ADDRESS = 23,   /* uchar */
    ROVINDEL_VALUE_I2C_UI_ADDRESS = 24,           /* uchar */
    ROVINDEL_VALUE_PROTOCOL = 25,                 /* uint */
    ROVINDEL_VALUE_HAS_PACKAGE_ID = 26,           /* bool */
    ROVINDEL_VALUE_PACKAGE_ID = 27,               /* uint */
    ROVINDEL_VALUE_PACKAGE_REVISION = 28,         /* uint */
    ROVINDEL_VALUE_SPI_BOOTLOADER_MODE = 29,      /* uchar */
    ROVINDEL_VALUE_SPI_UI_MODE = 30,              /* uchar */
    ROVINDEL_VALUE_TOOL_ID = 31,                  /* uchar array, 0-16 */
    ROVINDEL_VALUE_FIRMWARE_ID = 32,              /* uchar array, 0-16 */
    ROVINDEL_VALUE_CONFIG_ID = 33,                /* uchar array, 0-3 */
    ROVINDEL_VALUE_HID_PRODUCT_ID = 42,           /* uint */
    ROVINDEL_VALUE_HID_VERSION = 43,              /* uint */
    ROVINDEL_VALUE_HID_VENDOR_ID = 44,            /* uint */
    ROVINDEL_VALUE_HAS_MASK_REVISION = 45,        /* bool */
    ROVINDEL_VALUE_MASK_REVISION = 46,            /* uint */
};

/* Source types of the *Command slots and FlashGuestCodeByType. */
enum ERovindelSourceType {
    ROVINDEL_SOURCE_FILE = 0,     /* an image file on disk */
    ROVINDEL_SOURCE_DOWNLOAD = 1, /* a build number to download, as decimal text */
};

/* The file version of the library: the high and low halves of the most
   significant word, then the high half of the least significant word. */
typedef struct VersionInfo {
    uint32_t Major;
    uint32_t Minor;
    uint32_t Subminor;
} VersionInfo;

/* Callback forms. Keys are chosen by the caller; callbacks of one kind run in
   ascending key order, on the thread that runs the command. Message texts
   arrive without their closing line feed. */
typedef void (*RovindelProgressCallback)(unsigned current, unsigned total);
typedef void (*RovindelMessageCallback)(const char* text);
typedef void (*RovindelProgressCallback2)(void* key, unsigned current, unsigned total);
typedef void (*RovindelMessageCallback2)(void* key, const char* text);
/* command: the flash command running (1 firmware CRC, 2 firmware write,
   6 configuration write, 12 guest code). */
typedef void (*RovindelBlockProgressCallback)(void* key, unsigned command, unsigned current, unsigned total);

#ifdef __cplusplus
#include <vector>

/* The reflash object. Every slot returns an ERovindelError value unless shown
   and never throws. */
struct RovindelInterface {
    virtual ~RovindelInterface() {}
    virtual uint32_t SetOptionAsUint(unsigned id, unsigned value) = 0;
    virtual uint32_t SetOptionAsBool(unsigned id, bool value) = 0;
    virtual uint32_t SetOptionAsInt(unsigned id, int value) = 0;
    virtual uint32_t SetOption(int id, void* value) = 0;
    virtual uint32_t GetValueAsUcharOfArray(unsigned id, unsigned device, unsigned element, unsigned char* out) = 0;
    virtual uint32_t GetValueAsUchar(unsigned id, unsigned device, unsigned char* out) = 0;
    virtual uint32_t GetValueAsBool(unsigned id, unsigned device, bool* out) = 0;
    virtual uint32_t GetValueAsUint(unsigned id, unsigned device, unsigned* out) = 0;
    virtual uint32_t GetValue(unsigned id, unsigned device, std::vector<unsigned char>* out) = 0;
    virtual uint32_t RegisterCallbackReportProgress(RovindelProgressCallback callback, void* key) = 0;
    virtual uint32_t RegisterCallbackOutputMessage(RovindelMessageCallback callback, void* key) = 0;
    virtual uint32_t UnregisterCallbackReportProgress(void* key) = 0;
    virtual uint32_t UnregisterCallbackOutputMessage(void* key) = 0;
    virtual uint32_t Initialize() = 0;
    virtual uint32_t Uninitialize() = 0;
    virtual uint32_t FlashFirmware(const char* source) = 0;
    virtual uint32_t ReadConfigurationWriteToFile(const char* path) = 0;
    virtual uint32_t WriteConfigurationReadFromFile(const char* source) = 0;
    virtual uint32_t PerformCrcValidation(const char* source) = 0;
    virtual uint32_t Lockdown(const char* source) = 0;
    /* The most recent error's text, after "Unmatched error code\n" when its code
       is not `code`; empty before the first error. Valid until the next error
       or the object's end. */
    virtual const char* GetErrorMessage(int code) = 0;
    virtual uint32_t GetVersionInfo(VersionInfo* out) = 0;
    virtual uint32_t ReadModuleInformation() = 0;
    virtual uint32_t FlashFirmwareCommand(const char* source, int sourceType) = 0;
    virtual uint32_t WriteConfigurationReadFromFileCommand(const char* source, int sourceType) = 0;
    virtual uint32_t PerformCrcValidationCommand(const char* source, int sourceType) = 0;
    virtual uint32_t LockdownCommand(const char* source, int sourceType) = 0;
    virtual uint32_t WriteConfigurationReadFromData(const unsigned char* data, int size) = 0;
    virtual uint32_t WriteConfigurationLockdownFromData(const unsigned char* config, int configSize,
                                                        const unsigned char* lockdown, int lockdownSize) = 0;
    virtual uint32_t QuerySensorID(uint16_t pinMask, uint16_t pullUpMask, unsigned* id) = 0;
    virtual uint32_t ReadConfigurationBlock(unsigned char* buffer, int size) = 0;
    virtual uint32_t WriteSelectedConfigurationReadFromData(const unsigned char* data, int size, int selector) = 0;
    virtual uint32_t FlashGuestCodeByType(const char* source, int sourceType) = 0;
    virtual uint32_t ConvertHexToBaseImage(const char* hexPath, const char* guestCodePath, const char* outputPath) = 0;
    virtual uint32_t RegisterCallbackReportProgress2(RovindelProgressCallback2 callback, void* key) = 0;
    virtual uint32_t RegisterCallbackOutputMessage2(RovindelMessageCallback2 callback, void* key) = 0;
    virtual uint32_t RegisterCallbackReportBlockProgress(RovindelBlockProgressCallback callback, void* key) = 0;
};

extern "C" {
#else
/* Opaque to C callers. */
typedef struct RovindelInterface RovindelInterface;
#endif

/* 3 when *out already holds an object or version is not 1 (also for a null
   out); 5 when the object cannot be made; else 0 with the new object in *out. */
ROVINDEL_EXPORT uint32_t Rovindel_Create(RovindelInterface** out, int version);
/* 6 for a null object; else deletes it and returns 0. Call Uninitialize first. */
ROVINDEL_EXPORT uint32_t Rovindel_Destroy(RovindelInterface* object);

/* One function per slot 1-30; each returns 2 for a null object
   (Rovindel_GetErrorMessage: a null text). */
ROVINDEL_EXPORT uint32_t Rovindel_SetOptionAsUint(RovindelInterface* object, unsigned id, unsigned value);
/* Only the low byte of value counts. */
ROVINDEL_EXPORT uint32_t Rovindel_SetOptionAsBool(RovindelInterface* object, unsigned id, unsigned value);
ROVINDEL_EXPORT uint32_t Rovindel_SetOptionAsInt(RovindelInterface* object, unsigned id, int value);
ROVINDEL_EXPORT uint32_t Rovindel_SetOption(RovindelInterface* object, int id, void* value);
ROVINDEL_EXPORT uint32_t Rovindel_GetValueAsUcharOfArray(RovindelInterface* object, unsigned id, unsigned device,
                                                         unsigned element, unsigned char* out);
ROVINDEL_EXPORT uint32_t Rovindel_GetValueAsUchar(RovindelInterface* object, unsigned id, unsigned device,
                                                  unsigned char* out);
ROVINDEL_EXPORT uint32_t Rovindel_GetValueAsBool(RovindelInterface* object, unsigned id, unsigned device, bool* out);
ROVINDEL_EXPORT uint32_t Rovindel_GetValueAsUint(RovindelInterface* object, unsigned id, unsigned device,
                                                 unsigned* out);
/* out: a std::vector<unsigned char>* of the caller's (C callers use
   Rovindel_GetValueAsFunctionList). */
ROVINDEL_EXPORT uint32_t Rovindel_GetValue(RovindelInterface* object, unsigned id, unsigned device, void* out);
ROVINDEL_EXPORT uint32_t Rovindel_RegisterCallbackReportProgress(RovindelInterface* object,
                                                                 RovindelProgressCallback callback, void* key);
ROVINDEL_EXPORT uint32_t Rovindel_RegisterCallbackOutputMessage(RovindelInterface* object,
                                                                RovindelMessageCallback callback, void* key);
ROVINDEL_EXPORT uint32_t Rovindel_UnregisterCallbackReportProgress(RovindelInterface* object, void* key);
ROVINDEL_EXPORT uint32_t Rovindel_UnregisterCallbackOutputMessage(RovindelInterface* object, void* key);
ROVINDEL_EXPORT uint32_t Rovindel_Initialize(RovindelInterface* object);
ROVINDEL_EXPORT uint32_t Rovindel_Uninitialize(RovindelInterface* object);
ROVINDEL_EXPORT uint32_t Rovindel_FlashFirmware(RovindelInterface* object, const char* source);
ROVINDEL_EXPORT uint32_t Rovindel_ReadConfigurationWriteToFile(RovindelInterface* object, const char* path);
ROVINDEL_EXPORT uint32_t Rovindel_WriteConfigurationReadFromFile(RovindelInterface* object, const char* source);
ROVINDEL_EXPORT uint32_t Rovindel_PerformCrcValidation(RovindelInterface* object, const char* source);
ROVINDEL_EXPORT uint32_t Rovindel_Lockdown(RovindelInterface* object, const char* source);
ROVINDEL_EXPORT const char* Rovindel_GetErrorMessage(RovindelInterface* object, int code);
ROVINDEL_EXPORT uint32_t Rovindel_GetVersionInfo(RovindelInterface* object, VersionInfo* out);
ROVINDEL_EXPORT uint32_t Rovindel_ReadModuleInformation(RovindelInterface* object);
ROVINDEL_EXPORT uint32_t Rovindel_FlashFirmwareCommand(RovindelInterface* object, const char* source, int sourceType);
ROVINDEL_EXPORT uint32_t Rovindel_WriteConfigurationReadFromFileCommand(RovindelInterface* object, const char* source,
                                                                        int sourceType);
ROVINDEL_EXPORT uint32_t Rovindel_PerformCrcValidationCommand(RovindelInterface* object, const char* source,
                                                              int sourceType);
ROVINDEL_EXPORT uint32_t Rovindel_LockdownCommand(RovindelInterface* object, const char* source, int sourceType);
ROVINDEL_EXPORT uint32_t Rovindel_WriteConfigurationReadFromData(RovindelInterface* object, const unsigned char* data,
                                                                 int size);
ROVINDEL_EXPORT uint32_t Rovindel_WriteConfigurationLockdownFromData(RovindelInterface* object,
                                                                     const unsigned char* config, int configSize,
                                                                     const unsigned char* lockdown, int lockdownSize);
/* Only the low 16 bits of the two masks count. */
ROVINDEL_EXPORT uint32_t Rovindel_QuerySensorID(RovindelInterface* object, unsigned pinMask, unsigned pullUpMask,
                                                unsigned* id);
/* Slot 9 into a byte list of the calling thread's: *count and *data describe
   it until the thread's next call. A null object gives 2, count 0, null data. */
ROVINDEL_EXPORT uint32_t Rovindel_GetValueAsFunctionList(RovindelInterface* object, unsigned id, unsigned device,
                                                         int* count, unsigned char** data);

#ifdef __cplusplus
}
#endif

#endif /* ROVINDEL_ROVINDEL_H */
