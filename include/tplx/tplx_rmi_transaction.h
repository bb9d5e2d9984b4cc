/* A queued RMI register transaction handed out by Tplx_RmiTransactionNew. C
   callers see an opaque record and use the Tplx_RmiTransaction functions; C++
   callers may call the operations directly. */
#ifndef TPLX_TPLX_RMI_TRANSACTION_H
#define TPLX_TPLX_RMI_TRANSACTION_H

#include <stdint.h>

#include "tplx/tplx_error.h"

#ifdef __cplusplus
// The sixteen operations are declared in their documented slot order and there
// is no destructor slot: callers outside this library index the table, so the
// library deletes through the concrete type (Tplx_RmiTransactionDelete).
// Addresses are u16, 0xFFFF meaning the transaction's default.
class ITplxRmiTransaction {
  public:
    virtual EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                         uint32_t timeoutMs) = 0;
    virtual EError Begin() = 0;
    virtual EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) = 0;
    virtual EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) = 0;
    virtual EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) = 0;
    virtual EError Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) = 0;
    virtual EError Write3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) = 0;
    virtual EError Write(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) = 0;
    virtual EError WriteBusAddress(uint16_t busAddress) = 0;
    virtual EError Execute() = 0;
    virtual uint32_t GetBytesRead(uint32_t step) = 0;
    virtual uint8_t* GetData(uint32_t step) = 0;
    virtual uint32_t GetStatusCode() = 0;
    virtual EError WaitOn(bool high) = 0;
    virtual EError SetWaitOnTimeout(uint32_t milliseconds) = 0;
    virtual EError SetDelay(uint32_t delay) = 0;

  protected:
    ~ITplxRmiTransaction() = default;
};
#else
typedef struct ITplxRmiTransaction ITplxRmiTransaction;
#endif

#endif /* TPLX_TPLX_RMI_TRANSACTION_H */
