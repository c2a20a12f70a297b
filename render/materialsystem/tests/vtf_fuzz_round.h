// One round of the VTF reader on arbitrary bytes, shared by the libFuzzer target and the bounded random test: the
// bytes are read from a heap block of exactly their size (so a read past it is caught), in full, header-only and with
// a mip skip; an accepted file is written again and must read back to the same image.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/utlbuffer.h"
#include "materialsystem/vtfimage.h"

namespace vtffuzz {

inline bool SameImage(VtfImage& a, VtfImage& b) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetFormat() != b.GetFormat() ||
        a.GetMipCount() != b.GetMipCount() || a.GetFaceCount() != b.GetFaceCount() ||
        a.GetFrameCount() != b.GetFrameCount() || a.GetFlags() != b.GetFlags() ||
        a.GetTotalBytes() != b.GetTotalBytes() || a.GetLowResWidth() != b.GetLowResWidth()) {
        return false;
    }
    if (std::memcmp(a.GetImageBase(), b.GetImageBase(), size_t(a.GetTotalBytes())) != 0) {
        return false;
    }
    int start, lowRes;
    a.GetLowResFileSpan(&start, &lowRes);
    return lowRes == 0 || std::memcmp(a.GetLowResData(), b.GetLowResData(), size_t(lowRes)) == 0;
}

// Returns false only when an accepted file does not survive the round trip.
inline bool FuzzVtfOnce(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    // One object serves every round, as the texture objects share one: its buffers only grow.
    static VtfImage* shared = CreateVtfImage();
    {
        CUtlBuffer buf(exact.get(), int(size), false);
        shared->Unserialize(buf, true, 0);
    }
    {
        CUtlBuffer buf(exact.get(), int(size), false);
        shared->Unserialize(buf, false, size ? data[0] % 4 : 0);
    }
    CUtlBuffer buf(exact.get(), int(size), false);
    if (!shared->Unserialize(buf, false, 0)) {
        return true;
    }
    CUtlBuffer out;
    if (!shared->Serialize(out)) {
        return false;
    }
    std::unique_ptr<VtfImage, void (*)(VtfImage*)> again(CreateVtfImage(), DestroyVtfImage);
    CUtlBuffer in(out.Base(), out.TellPut(), false);
    return again->Unserialize(in, false, 0) && SameImage(*shared, *again);
}

}  // namespace vtffuzz
