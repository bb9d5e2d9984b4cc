#pragma once

#include <memory>

#include "tavrel/rmi4/description/register.h"

namespace RMI4::Discovery::Util {

using namespace Description;

class Iterator {
  public:
    virtual ~Iterator() = default;
    // Nothing is current afterwards.
    virtual void Reset() = 0;
    // False when nothing is left; else the next register becomes current.
    virtual bool Next() = 0;
    virtual Register* Current() const = 0;
};

// One register, once.
class RegisterIterator : public Iterator {
  public:
    explicit RegisterIterator(Register& reg) : reg_(reg) {}
    void Reset() override { current_ = nullptr, done_ = false; }
    bool Next() override;
    Register* Current() const override { return current_; }

  private:
    Register& reg_;
    Register* current_ = nullptr;
    bool done_ = false;
};

// A chain from one instance forward (next) or, reversed, backward (previous).
template <bool kBackward>
class ChainIterator : public Iterator {
  public:
    explicit ChainIterator(ReplicatedRegister& start) : start_(start) {}
    void Reset() override { current_ = nullptr, done_ = false; }
    bool Next() override {
        if (done_) return false;
        ReplicatedRegister* next =
            current_ == nullptr ? &start_ : kBackward ? current_->Previous() : current_->Next();
        if (next == nullptr) {
            done_ = true;
            return false;
        }
        current_ = next;
        return true;
    }
    Register* Current() const override { return current_; }

  private:
    ReplicatedRegister& start_;
    ReplicatedRegister* current_ = nullptr;
    bool done_ = false;
};

using ReplicatedIterator = ChainIterator<false>;
using ReplicatedRevIterator = ChainIterator<true>;

// A fresh iterator for a register: the forward chain from a replicated
// instance, else the register alone. Stateless; one process-wide object.
class IteratorFactory {
  public:
    std::unique_ptr<Iterator> Create(Register& reg) const;
    static const IteratorFactory& Instance();
};

// The same with the backward chain.
class RevIteratorFactory {
  public:
    std::unique_ptr<Iterator> Create(Register& reg) const;
    static const RevIteratorFactory& Instance();
};

// Chain operations from an instance.
// Instances from this one to the end of the chain (this one included).
int InstanceCount(ReplicatedRegister& from);
// Instances from the first up to and including this one (1 for the first).
int InstancePosition(ReplicatedRegister& instance);
// The instance index steps after from (0 is from itself); throws the
// discovery exception "Can't find next" beyond the chain or for a negative index.
ReplicatedRegister& InstanceAt(ReplicatedRegister& from, int index);
ReplicatedRegister& LastInstance(ReplicatedRegister& from);

}  // namespace RMI4::Discovery::Util
