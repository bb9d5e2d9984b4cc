#pragma once

// The signal that wakes a transport's blocked raw Read (manual reset). A transport
// makes one and hands it to its base, which sets and resets it through option 10000.
class StreamReadAbort {
  public:
    virtual ~StreamReadAbort() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual bool IsSet() const = 0;
};
