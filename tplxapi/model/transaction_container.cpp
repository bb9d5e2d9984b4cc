#include "tplxapi/model/transaction_container.h"

#include <new>

#include "tplxapi/model/transaction_container_unconfigured.h"

CTplxTransactionContainer::CTplxTransactionContainer(std::unique_ptr<ITplxRmiTransaction> inner)
    : inner_(std::move(inner)) {}

EError CTplxTransactionContainer::Setup(uint32_t flags, uint16_t target, uint16_t busAddress,
                                        uint16_t defaultRegister, uint32_t timeoutMs) {
    return inner_ ? inner_->Setup(flags, target, busAddress, defaultRegister, timeoutMs)
                  : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Begin() {
    return inner_ ? inner_->Begin() : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Read2(uint8_t* data, uint32_t count, uint16_t reg, uint16_t ignored) {
    return inner_ ? inner_->Read2(data, count, reg, ignored) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Read3(uint8_t* data, uint32_t count, uint16_t reg, uint16_t ignored) {
    return inner_ ? inner_->Read3(data, count, reg, ignored) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Read(uint8_t* data, uint32_t count, uint8_t reg, uint16_t ignored) {
    return inner_ ? inner_->Read(data, count, reg, ignored) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Write2(uint8_t* data, uint32_t count, uint16_t reg, uint16_t bus) {
    return inner_ ? inner_->Write2(data, count, reg, bus) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Write3(uint8_t* data, uint32_t count, uint16_t reg, uint16_t bus) {
    return inner_ ? inner_->Write3(data, count, reg, bus) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Write(uint8_t* data, uint32_t count, uint8_t reg, uint16_t bus) {
    return inner_ ? inner_->Write(data, count, reg, bus) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::WriteBusAddress(uint16_t bus) {
    return inner_ ? inner_->WriteBusAddress(bus) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::Execute() {
    return inner_ ? inner_->Execute() : EErrorTplxControllerNotConfigured;
}
uint32_t CTplxTransactionContainer::GetBytesRead(uint32_t step) {
    return inner_ ? inner_->GetBytesRead(step) : 0;
}
uint8_t* CTplxTransactionContainer::GetData(uint32_t step) {
    return inner_ ? inner_->GetData(step) : nullptr;
}
uint32_t CTplxTransactionContainer::GetStatusCode() {
    return inner_ ? inner_->GetStatusCode() : 0;
}
EError CTplxTransactionContainer::WaitOn(bool high) {
    return inner_ ? inner_->WaitOn(high) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::SetWaitOnTimeout(uint32_t milliseconds) {
    return inner_ ? inner_->SetWaitOnTimeout(milliseconds) : EErrorTplxControllerNotConfigured;
}
EError CTplxTransactionContainer::SetDelay(uint32_t delay) {
    return inner_ ? inner_->SetDelay(delay) : EErrorTplxControllerNotConfigured;
}

void WrapInContainer(std::unique_ptr<ITplxRmiTransaction>* transaction) {
    if (!transaction || !*transaction) return;
    try {
        auto container = std::make_unique<CTplxTransactionContainer>(std::move(*transaction));
        *transaction = std::move(container);
    } catch (const std::bad_alloc&) {
        transaction->reset();
    }
}

EError MakeEngineTransaction(std::unique_ptr<ITplxRmiTransaction>* out, uint32_t kind, CAPI* engine) {
    (void)engine;
    if (!out) return EErrorInvalidParameter;
    out->reset();
    if (kind != kTransactionKindUnconfigured) return EErrorApiNotImplemented;
    try {
        *out = std::make_unique<CTplxTargetUnconfiguredTransaction>();
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    WrapInContainer(out);
    return *out ? ESuccess : EErrorNotEnoughMem;
}
