// Object model, call record, fault injection and the leak report of the layer.
#include "core/layer_object.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "core/device.h"
#include "core/resources.h"

namespace d3d9layer {

namespace {

// Implements the lifetime of layer objects together with the shared state used to observe and
// disturb the layer: serials, live count, leak lines, planned failures and the call record.
// Objects register with their device on construction and delete themselves once both reference
// counts are 0. Entry points consult ShouldFail for planned failures and log through Recorded,
// whose entries CCallRecord can count, find or print. Serials start at 1, which leaves 0 free to
// mean no object.
uint64_t g_NextSerial = 1;
size_t g_LiveObjects = 0;
std::vector<std::string> g_Leaks;

// The first skip calls pass, then count calls fail with result. With skip 1 and count 2, the first
// call passes, the second and third fail, and the fourth passes again.
struct CFailurePlan {
    uint32_t skip = 0;
    uint32_t count = 0;
    HRESULT result = S_OK;
};
// The transparent comparator lets ShouldFail search by string_view without building a string.
std::map<std::string, CFailurePlan, std::less<>> g_Failures;

CCallRecord g_CallRecordObject;

}  // namespace

// Kept outside the unnamed namespace because the inline Recorded in the header tests it on each
// call.
bool g_RecordCalls = false;
uint32_t g_QueryPendingPolls = 0;

CLayerObject::CLayerObject(const char* kind, CDevice* device, ULONG publicRefs)
    : m_pDevice(device), m_Kind(kind), m_Serial(g_NextSerial++), m_PublicRefs(publicRefs) {
    ++g_LiveObjects;
    if (m_pDevice) {
        // Only the base part of the object exists at this point, so Track may store the pointer
        // but cannot rely on the derived class.
        m_pDevice->Track(this);
    }
}

CLayerObject::~CLayerObject() {
    // Null for objects made without a device and for those orphaned by one, which have no list to
    // leave.
    if (m_pDevice) {
        m_pDevice->Untrack(this);
    }
    --g_LiveObjects;
}

ULONG CLayerObject::DropPublicRef() {
    if (m_PublicRefs == 0) {
        // A release too many: keep the object as it is rather than destroy it under a binding.
        return 0;
    }
    // The count is saved because DestroyIfUnused may delete this object, after which m_PublicRefs
    // must not be read.
    const ULONG left = --m_PublicRefs;
    DestroyIfUnused();
    return left;
}

void CLayerObject::DropInternalRef() {
    if (m_InternalRefs > 0) {
        --m_InternalRefs;
    }
    // Runs even if the internal count was already 0, so an object created with no public
    // references and never bound can still be disposed of.
    DestroyIfUnused();
}

void CLayerObject::DestroyIfUnused() {
    if (m_PublicRefs == 0 && m_InternalRefs == 0) {
        // The backend lets go of the object while all of it is still there.
        if (m_pDevice) {
            m_pDevice->ObjectDestroyed(*this);
        }
        // Callers must not touch any member once DestroyIfUnused returns.
        delete this;
    }
}

CLayerObject* LayerObjectOf(const IUnknown* object) {
    // The dynamic_cast crosses from the interface to the CLayerObject base beside it, and gives
    // null for an object that is not of this layer.
    return object ? dynamic_cast<CLayerObject*>(const_cast<IUnknown*>(object)) : nullptr;
}

void ReportLeak(const CLayerObject& object) {
    char line[96];
    // snprintf cuts an overlong line to the buffer. A typical line reads "factory #12 (refs 1)".
    std::snprintf(line, sizeof(line), "%s #%" PRIu64 " (refs %u)", object.Kind(), object.Serial(),
                  unsigned(object.PublicRefs()));
    g_Leaks.emplace_back(line);
}

// ---- Public controls.

uint64_t NextSerial() {
    // Draws from the same counter as the objects, so a part never shares a serial with an object.
    return g_NextSerial++;
}

uint64_t ObjectSerial(const IUnknown* object) {
    // Surfaces are tried first and answer with their own Serial. A null object fails both casts
    // and gives 0.
    if (const auto* surface = dynamic_cast<const CSurface*>(object)) {
        return surface->Serial();
    }
    const CLayerObject* o = LayerObjectOf(object);
    return o ? o->Serial() : 0;
}

uint32_t FloatBits(float value) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the value: 1.0f is recorded as 0x3F800000.
    std::memcpy(&bits, &value, 4);
    return bits;
}

CCallRecord& CallRecord() {
    return g_CallRecordObject;
}
void CCallRecord::SetEnabled(bool enabled) {
    g_RecordCalls = enabled;
}
bool CCallRecord::IsEnabled() const {
    return g_RecordCalls;
}

namespace {
bool Matches(const RecordedCall& call, std::string_view name, std::initializer_list<uint32_t> prefix) {
    // Only the leading arguments are compared, so an empty prefix matches any call of that name.
    if (name != call.name || call.args.size() < prefix.size()) {
        return false;
    }
    size_t i = 0;
    for (uint32_t v : prefix) {
        if (call.args[i++] != v) {
            return false;
        }
    }
    return true;
}
}  // namespace

size_t CCallRecord::Count(std::string_view name, std::initializer_list<uint32_t> prefix) const {
    size_t n = 0;
    for (const RecordedCall& call : m_Calls) {
        n += Matches(call, name, prefix) ? 1 : 0;
    }
    return n;
}

std::vector<const RecordedCall*> CCallRecord::Find(std::string_view name,
                                                   std::initializer_list<uint32_t> prefix) const {
    std::vector<const RecordedCall*> found;
    for (const RecordedCall& call : m_Calls) {
        if (Matches(call, name, prefix)) {
            // These point at the recorded entries themselves, not at copies, so they must not
            // outlive them.
            found.push_back(&call);
        }
    }
    return found;
}

std::string CCallRecord::Format(std::initializer_list<std::string_view> names) const {
    std::string text;
    for (const RecordedCall& call : m_Calls) {
        // An empty list of names selects all calls.
        bool wanted = names.size() == 0;
        for (std::string_view n : names) {
            wanted = wanted || n == call.name;
        }
        if (!wanted) {
            continue;
        }
        text += call.name;
        text += '(';
        // Just large enough: the longest result text, ") = 0xffffffff" with its newline, is 15
        // characters plus the terminator.
        char word[16];
        for (size_t i = 0; i < call.args.size(); ++i) {
            std::snprintf(word, sizeof(word), i ? ", %#x" : "%#x", call.args[i]);
            text += word;
        }
        std::snprintf(word, sizeof(word), ") = %#x\n", uint32_t(call.result));
        text += word;
    }
    return text;
}

void FailCalls(std::string_view operation, uint32_t count, HRESULT result, uint32_t skip) {
    // Replaces an earlier plan for the same operation, including what was left of it; a count of 0
    // turns failures off.
    g_Failures[std::string(operation)] = CFailurePlan{skip, count, result};
}

bool ShouldFail(std::string_view operation, HRESULT* result) {
    if (g_Failures.empty()) {
        return false;
    }
    auto it = g_Failures.find(operation);
    if (it == g_Failures.end() || it->second.count == 0) {
        return false;
    }
    // Skipped calls are used up before count is touched, so asking is not free of effect: call
    // this once per operation.
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    --it->second.count;
    if (result) {
        *result = it->second.result;
    }
    return true;
}

void SetQueryPendingPolls(uint32_t polls) {
    g_QueryPendingPolls = polls;
}

void ResetFaults() {
    // Leaves the call record and the collected leaks as they are.
    g_Failures.clear();
    g_QueryPendingPolls = 0;
}

std::vector<std::string> TakeLeakReport() {
    // Hands over the lines and empties the list, so a second call returns only leaks reported
    // since.
    return std::exchange(g_Leaks, {});
}

size_t LiveObjectCount() {
    return g_LiveObjects;
}

}  // namespace d3d9layer
