// The layer's object model: serials, the two reference counts, the device's list of its objects, the call record
// helper and the shared result of every refused call.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "d3d9layer/d3d9layer_control.h"

namespace d3d9layer {

class CDevice;

// Every object of the layer. The public count is what AddRef/Release report to the caller; the internal count is
// held by bindings and by owners inside the layer (a device for its back buffer). The object goes when both are 0.
class CLayerObject {
public:
    CLayerObject(const char* kind, CDevice* device, ULONG publicRefs);
    virtual ~CLayerObject();
    CLayerObject(const CLayerObject&) = delete;
    CLayerObject& operator=(const CLayerObject&) = delete;

    uint64_t Serial() const { return m_Serial; }
    const char* Kind() const { return m_Kind; }
    CDevice* Device() const { return m_pDevice; }
    ULONG PublicRefs() const { return m_PublicRefs; }

    ULONG AddPublicRef() { return ++m_PublicRefs; }
    ULONG DropPublicRef();
    void AddInternalRef() { ++m_InternalRefs; }
    void DropInternalRef();

    // Called when the device goes away while the caller still holds the object: it keeps working as plain memory.
    virtual void Orphan() { m_pDevice = nullptr; }

    // Default-pool bytes charged against the device's memory budget, refunded when the object goes.
    uint64_t m_VideoBytes = 0;
    // The device's intrusive list of its objects.
    CLayerObject* m_pPrevInDevice = nullptr;
    CLayerObject* m_pNextInDevice = nullptr;

protected:
    CDevice* m_pDevice;

private:
    void DestroyIfUnused();

    const char* m_Kind;
    uint64_t m_Serial;
    ULONG m_PublicRefs;
    ULONG m_InternalRefs = 0;
};

// Binds an object in a slot, keeping it alive: the new one gains an internal reference before the old one loses its.
template <class T>
void Rebind(T*& slot, T* object) {
    if (slot == object) {
        return;
    }
    if (object) {
        object->AddInternalRef();
    }
    T* old = slot;
    slot = object;
    if (old) {
        old->DropInternalRef();
    }
}

// The IUnknown half of a layer object: AddRef and Release over the public count.
template <class Interface>
class TLayerObject : public Interface, public CLayerObject {
public:
    TLayerObject(const char* kind, CDevice* device, ULONG publicRefs = 1) : CLayerObject(kind, device, publicRefs) {}
    ULONG AddRef() override { return AddPublicRef(); }
    ULONG Release() override { return DropPublicRef(); }
};

CLayerObject* LayerObjectOf(const IUnknown* object);
// A fresh serial, for the parts of an object (the surfaces of a texture).
uint64_t NextSerial();

// ---- Call record helpers: a call is recorded only while the record is on, so the arguments are gathered lazily.

extern bool g_RecordCalls;

class CArgs {
public:
    CArgs& operator<<(uint32_t v) {
        m_Args.push_back(v);
        return *this;
    }
    CArgs& operator<<(int32_t v) { return *this << uint32_t(v); }
    CArgs& operator<<(float v) { return *this << FloatBits(v); }
    CArgs& operator<<(const IUnknown* object) { return *this << uint32_t(ObjectSerial(object)); }
    template <class Record>
    requires(std::is_trivially_copyable_v<Record> && sizeof(Record) % 4 == 0 && !std::is_pointer_v<Record> &&
             !std::is_arithmetic_v<Record> && !std::is_enum_v<Record>) CArgs&
    operator<<(const Record& record) {
        const size_t n = sizeof(Record) / 4;
        const size_t at = m_Args.size();
        m_Args.resize(at + n);
        std::memcpy(m_Args.data() + at, &record, sizeof(Record));
        return *this;
    }
    template <class E>
    requires std::is_enum_v<E> CArgs& operator<<(E v) { return *this << uint32_t(v); }
    // A record given by pointer: its words, or one 0 word for nullptr.
    template <class Record>
    CArgs& Ptr(const Record* record) {
        if (!record) {
            return *this << uint32_t(0);
        }
        return *this << *record;
    }
    std::vector<uint32_t> Take() { return std::move(m_Args); }

private:
    std::vector<uint32_t> m_Args;
};

// Records the call (when on) and passes its result through. Use as
//   return Recorded("SetRenderState", this, hr, [&](CArgs& a) { a << state << value; });
template <class Fill>
inline HRESULT Recorded(const char* name, const IUnknown* object, HRESULT result, Fill&& fill) {
    if (g_RecordCalls) [[unlikely]] {
        CArgs args;
        fill(args);
        CallRecord().Add(RecordedCall{name, ObjectSerial(object), args.Take(), result});
    }
    return result;
}

// Reports a leaked object into the leak report.
void ReportLeak(const CLayerObject& object);

}  // namespace d3d9layer
