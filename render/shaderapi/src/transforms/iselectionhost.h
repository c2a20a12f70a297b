// What the pick buffer needs of the shader API object: draws still buffered belong to the names current when they
// were issued, so they are flushed before a hit record is written.
//
// The shader API object implements it and plugs it in with CSelectionDX8::SetHost. Not thread-safe.
#pragma once

class ISelectionHost {
public:
    virtual void FlushBufferedPrimitives() = 0;

protected:
    ~ISelectionHost() = default;
};
