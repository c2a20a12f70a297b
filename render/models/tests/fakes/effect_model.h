// The effect model of the effect-animation tests: body groups "fx10", "fx1", "fx12" and "fx3" of 10, 1, 12 and 3
// sub-models, and three sequences whose animations run at 30, 0 and 24 frames per second and put the bone at x = 1, 2
// and 3. The mesh file matches it (every sub-model without meshes).
#pragma once

#include <string>

#include "studio_builder.h"

namespace studiotest {

inline ModelDesc EffectModel(const std::string& name) {
    ModelDesc d = QuadModel(name);
    d.bodyParts.clear();
    for (int count : {10, 1, 12, 3}) {
        BodyPart p;
        p.name = "fx" + std::to_string(count);
        p.models.resize(size_t(count));
        d.bodyParts.push_back(p);
    }
    const float rates[] = {30.0f, 0.0f, 24.0f};
    d.animations.resize(3);
    d.sequences.resize(3);
    for (int i = 0; i < 3; ++i) {
        d.animations[size_t(i)].fps = rates[i];
        AnimBone b;
        b.position = {float(i + 1), 0, 0};
        d.animations[size_t(i)].bones.push_back(b);
        d.sequences[size_t(i)].label = "seq" + std::to_string(i);
    }
    return d;
}

inline MeshDesc EffectMesh(const ModelDesc& model) {
    MeshDesc mesh;
    for (const BodyPart& p : model.bodyParts) {
        VtxBodyPart vp;
        vp.models.resize(p.models.size());
        for (auto& m : vp.models) m.lods.resize(1);
        mesh.bodyParts.push_back(vp);
    }
    mesh.replacements.resize(1);
    return mesh;
}

}  // namespace studiotest
