// CMaterialDict: every material object of the library, keyed by the global symbol of its name and walked in the order
// of the symbol values; it owns its materials (removing an entry deletes the material). Beside it, the set of names
// FindMaterial has already reported missing, and the two built-in materials "___error.vmt" and "___flat.vmt".
// Rendering thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "materialsystem/imaterialsystem.h"

class IMaterial;

class CMaterialDict {
public:
    static constexpr MaterialHandle_t kInvalid = 0xFFFF;

    CMaterialDict();
    // Deletes the materials still entered.
    ~CMaterialDict();
    CMaterialDict(const CMaterialDict&) = delete;
    CMaterialDict& operator=(const CMaterialDict&) = delete;

    // The material of that name (case and slashes folded), loaded from "materials/<name>.mat" or ".vmt" when it is
    // not there yet; the error material (no new reference) when neither file exists; nullptr only when no material
    // object can be made.
    IMaterial* Find(const char* name, bool* found, bool complain);
    void Add(IMaterial* material);
    // Unlinks and deletes the material when it is entered; a material that is not entered is left alone.
    void Remove(IMaterial* material);

    MaterialHandle_t First() const;
    MaterialHandle_t Next(MaterialHandle_t handle) const;
    IMaterial* Get(MaterialHandle_t handle) const;
    int Count() const { return static_cast<int>(m_Order.size()); }

    // The built-in materials, made once (and the shader driver's debug materials after them).
    void CreateStandardMaterials();
    void DestroyStandardMaterials();
    // Once the first device exists: the error and flat materials are rebuilt in place (their render data made again on
    // the device), because FindMaterial hands the error material out and its holders keep references to it; the shader
    // driver's substitute materials are made again.
    void RebuildStandardMaterials();
    // Deletes every material and empties the dictionary.
    void DeleteAll();
    void ClearMissingNames() { m_Missing.clear(); }
    // Gives the i-th material of the walk the enumeration index i.
    void NumberMaterials();

private:
    struct Entry {
        IMaterial* material = nullptr;
        std::multimap<uint16_t, MaterialHandle_t>::iterator position;
    };
    std::vector<Entry> m_Entries;
    std::vector<MaterialHandle_t> m_Free;
    std::multimap<uint16_t, MaterialHandle_t> m_Order;
    std::set<uint16_t> m_Missing;
};

// The dictionary of the library's material system object.
CMaterialDict& MaterialDict();
