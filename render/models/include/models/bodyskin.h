// The body/skin choice of an animating entity in its two stored forms: the readable text and the compact coded buffer
// that the game copies out and sends to other players, with the conversions between them and the body-group layers.
//
// Text: tokens separated by one or more '*'; a token is NAME or NAME~a~b~c. NAME has 10 or 11 characters: the first 4
// name the body group, the first 10 the sub-model, an 11th character is the skin digit. a, b, c: scroll on, u speed,
// v speed. Tokens of another length, of an unknown group or (when sub-models are resolved) of an unknown sub-model are
// skipped.
//
// Coded buffer: byte 0 the record count (1 … 127), then the records: body-group index, sub-model index and skin (one
// unsigned byte each), then exactly four characters "%4d" of trunc(a × 1000), and only when that is not 0 four of
// b × 1000 and four of c × 1000; 7 or 15 bytes. The thousandths are clamped to [−999, 9999] so that each field keeps
// its four characters, and the buffer never exceeds 512 bytes.
//
// A coded buffer from outside (the network) is taken with its length and checked record by record before any of it
// is used. Not thread-safe.
#pragma once

#include "engine/utlvector.h"
#include "models/subbodygroup.h"

struct studiohdr_t;

class CBodySkin {
public:
    enum {
        kTextSize = 512,   // the text holds at most 511 characters
        kCodedSize = 512,  // bytes of the coded buffer
        kMaxRecords = 127,
        kPlainRecordSize = 7,
        kScrollRecordSize = 15,
    };

    // Stores text (null: empty; at most 511 characters kept), codes it and takes the coded buffer as the layers; the
    // result of that (false when the text codes to no record).
    bool SetBodySkin(const char* text, int resolveSubModels, const studiohdr_t* hdr,
                     CUtlVector<SubBodyGroup_t>& layers);
    // The text; rebuilt from the coded buffer first when it is empty.
    const char* GetBodySkin(const studiohdr_t* hdr);
    // Codes the text into the coded buffer. An empty text gives one plain record per body group of the model. Without
    // resolveSubModels a token's sub-model is that of the last layer of its group (0 when none).
    void CodeBodySkin(int resolveSubModels, const studiohdr_t* hdr, const CUtlVector<SubBodyGroup_t>& layers);
    // Rebuilds the text from the coded buffer: each record's sub-model name followed by "0", joined by "**" (scroll
    // values and skin are not written back); records whose text would pass 511 characters are left out.
    void DecodeBodySkin(const studiohdr_t* hdr);
    // Takes length bytes of coded as the coded buffer (at most 512 are looked at) and makes one layer per record:
    // {sub-model, group, skin, a, 0, 0, b, c}. False, with buffer and layers as they were, for a null buffer, a
    // length below 1, a count of 0 or less, or a record that does not fit the length. A buffer other than the
    // object's own also empties the text, so that GetBodySkin reflects the new buffer.
    bool SetCodedBodySkin(const char* coded, int length, CUtlVector<SubBodyGroup_t>& layers);
    // The same for a buffer of unknown length: at most 512 bytes.
    bool SetCodedBodySkin(const char* coded, CUtlVector<SubBodyGroup_t>& layers) {
        return SetCodedBodySkin(coded, kCodedSize, layers);
    }
    // 1 + the sizes of all records; 0 when the count is 0 or less.
    int GetCodedBodySkinBufferLen() const;
    // Copies the coded buffer into dst and returns its length; 0 (nothing copied) for a null dst or a len below it.
    int GetCodedBodySkinBuffer(void* dst, int len) const;
    // Empties the text and the coded buffer.
    void Clear();

    const char* Text() const { return m_szText; }
    const char* Coded() const { return m_Coded; }

private:
    char m_szText[kTextSize] = {};
    char m_Coded[kCodedSize] = {};
};
