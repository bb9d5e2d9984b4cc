/* Bus configuration values of the Tplx_ interface: the enumerations the bridge
   library turns into configuration, reset and packet command lines, and the
   small records those lines carry. */
#ifndef TPLX_TPLX_BUS_H
#define TPLX_TPLX_BUS_H

#include <stdint.h>

#ifdef __cplusplus
#define TPLX_BUS_ENUM(name) enum name : uint32_t
#else
#define TPLX_BUS_ENUM(name) enum name
#endif

/* Attention line mode: " attn=none|low|high|high,low". */
TPLX_BUS_ENUM(EAttention){
    eAttentionNone = 0,
    eAttentionLow = 1,
    eAttentionHigh = 2,
    eAttentionHighLow = 3,
};

/* Pull-up resistors: 0 on, 1 off, 2 not given (the separate attention pull-ups only). */
TPLX_BUS_ENUM(EPullups){
    ePullupsOn = 0,
    ePullupsOff = 1,
    ePullupsNotGiven = 2,
};

/* Register address width of RMI register transactions. */
TPLX_BUS_ENUM(ERmiAddress){
    eRmiAddress8Bit = 1,
    eRmiAddress16Bit = 2,
};

/* SPI role of the bridge. */
TPLX_BUS_ENUM(EModuleMode){
    eModuleModeMaster = 0,
    eModuleModeSlave = 1,
};

/* SPI slave-select polarity. */
TPLX_BUS_ENUM(ESlaveSelect){
    eSlaveSelectActiveHigh = 0,
    eSlaveSelectActiveLow = 1,
};

/* Level of a reset pulse. */
TPLX_BUS_ENUM(EPulseLevel){
    ePulseLevelLow = 0,
    ePulseLevelHigh = 1,
};

/* Driver of the reset pin. */
TPLX_BUS_ENUM(EPinOutput){
    ePinOutputPushPull = 0,
    ePinOutputOpenDrain = 1,
};

#undef TPLX_BUS_ENUM

/* A bus speed, written into the line in decimal. */
typedef uint32_t EI2CSpeed;

/* An MEP packet: the first byte is the header that gives the length. */
typedef struct TMepPacket {
    uint8_t bytes[8];
} TMepPacket;

/* The MEP-to-I2C address map of " map=%d:%0.2x". */
typedef struct TMepToI2CAddr {
    uint8_t first;  /* written in decimal */
    uint8_t second; /* written in hexadecimal */
} TMepToI2CAddr;

#ifdef __cplusplus
static_assert(sizeof(TMepPacket) == 8, "TMepPacket is 8 bytes");
static_assert(sizeof(TMepToI2CAddr) == 2, "TMepToI2CAddr is 2 bytes");
#endif

#endif /* TPLX_TPLX_BUS_H */
