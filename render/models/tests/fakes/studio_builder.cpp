/*
 * Turns plain description structs into the byte images of a studio model and its strip file, so
 * that tests can run on models made in memory. BuildModel and BuildMesh each fill a local buffer
 * from the top down: a block of records is reserved, its offset is stored in the owning record,
 * and then the children are appended. Header fields hold offsets from the start of the image,
 * while most nested records hold offsets from their own start. RampX, QuadModel and QuadMesh
 * prepare small inputs, the last two made to fit each other by vertex number.
 */
#include "studio_builder.h"

#include <algorithm>

#include "studiofile.h"

namespace studiotest {

namespace {

// Appends the runs of one track back to back and returns where the first begins. A run is a byte
// with the number of stored values, a byte with the frames it covers, then the values as shorts:
// {5, 7} over 10 frames takes 6 bytes, beginning 2, 10. No other block may be reserved in between,
// since nothing but adjacency links one run to the next.
size_t WriteTrack(Bytes& b, const Track& track) {
    const size_t at = b.ReservePacked(0);
    for (const Run& run : track) {
        const size_t r = b.ReservePacked(2 + 2 * run.values.size());
        // Both counts must fit in a byte: 300 would be stored as 44, and a reader would lose its
        // place in the track.
        b.U8(r, uint8_t(run.values.size()));
        b.U8(r + 1, uint8_t(run.total));
        for (size_t i = 0; i < run.values.size(); ++i) b.I16(r + 2 + 2 * i, run.values[i]);
    }
    return at;
}

}  // namespace

// Positions are kept as offsets rather than pointers because each reservation may move the buffer.
// For the same reason, the address used by a memcpy is taken only after the reservation.
std::vector<uint8_t> BuildModel(const ModelDesc& d) {
    Bytes b;
    const size_t h = b.Reserve(336);
    // A name longer than 63 characters is cut, so it cannot run on into the fields behind it.
    std::memcpy(&b.Data()[h + 12], d.name.c_str(), std::min<size_t>(d.name.size(), 63));
    b.I32(h + 152, d.flags);
    const int numBones = int(d.bones.size());

    b.I32(h + 156, numBones);
    const size_t bones = b.Reserve(196 * d.bones.size());
    b.I32(h + 160, int32_t(bones));
    for (int i = 0; i < numBones; ++i) {
        const Bone& bone = d.bones[size_t(i)];
        const size_t r = bones + 196 * size_t(i);
        b.I32(r + 4, bone.parent);
        b.Floats(r + 32, bone.position.data(), 3);
        b.Floats(r + 44, bone.rotation.data(), 3);
        b.Floats(r + 56, bone.positionScale.data(), 3);
        b.Floats(r + 68, bone.rotationScale.data(), 3);
        b.Floats(r + 80, bone.poseToBone.data(), 12);
        b.Floats(r + 128, bone.alignment.data(), 4);
        b.I32(r + 144, int32_t(bone.flags));
        b.Floats(r + 164, bone.quaternion.data(), 4);
    }

    const size_t anims = b.Reserve(92 * d.animations.size());
    b.I32(h + 184, int32_t(anims));
    for (size_t a = 0; a < d.animations.size(); ++a) {
        const Animation& anim = d.animations[a];
        const size_t r = anims + 92 * a;
        b.F32(r + 4, anim.fps);
        b.I32(r + 12, anim.frames);
        const size_t per = b.Reserve(32 * size_t(numBones));
        b.Rel(r + 48, r, per);
        for (int i = 0; i < numBones; ++i) {
            // A bone the animation does not describe gets a default AnimBone, so a description may
            // list only the first few bones while the image still holds one record for each.
            const AnimBone ab = size_t(i) < anim.bones.size() ? anim.bones[size_t(i)] : AnimBone();
            const size_t pr = per + 32 * size_t(i);
            b.U8(pr, ab.flags);
            // The flag decides what the 12 bytes at +4 mean: three track offsets relative to this
            // bone record, or three plain floats. An empty track gets no offset written, which
            // sets it apart from a track with data.
            if (ab.flags & 0x1) {
                for (int k = 0; k < 3; ++k) {
                    if (!ab.positionTracks[size_t(k)].empty()) b.Rel(pr + 4 + 4 * size_t(k), pr, WriteTrack(b, ab.positionTracks[size_t(k)]));
                }
            } else {
                b.Floats(pr + 4, ab.position.data(), 3);
            }
            // The rotation has the same two forms, but the plain one is a quaternion: four floats
            // from +16 to +31, which fill the record to its 32 bytes.
            if (ab.flags & 0x2) {
                for (int k = 0; k < 3; ++k) {
                    if (!ab.rotationTracks[size_t(k)].empty()) b.Rel(pr + 16 + 4 * size_t(k), pr, WriteTrack(b, ab.rotationTracks[size_t(k)]));
                }
            } else {
                b.Floats(pr + 16, ab.quaternion.data(), 4);
            }
        }
    }

    b.I32(h + 316, int32_t(d.poseParameters.size()));
    const size_t pps = b.Reserve(20 * d.poseParameters.size());
    b.I32(h + 320, int32_t(pps));
    for (size_t i = 0; i < d.poseParameters.size(); ++i) {
        b.F32(pps + 20 * i + 8, d.poseParameters[i].start);
        b.F32(pps + 20 * i + 12, d.poseParameters[i].end);
        b.F32(pps + 20 * i + 16, d.poseParameters[i].loop);
    }

    b.I32(h + 204, int32_t(d.sequences.size()));
    const size_t seqs = b.Reserve(188 * d.sequences.size());
    b.I32(h + 208, int32_t(seqs));
    for (size_t s = 0; s < d.sequences.size(); ++s) {
        const Sequence& q = d.sequences[s];
        const size_t r = seqs + 188 * s;
        b.Rel(r + 0, r, b.Text(q.label));
        b.Rel(r + 4, r, b.Text(q.activityName));
        b.I32(r + 8, q.flags);
        b.I32(r + 12, q.activity);
        b.Floats(r + 28, q.bbMin.data(), 3);
        b.Floats(r + 40, q.bbMax.data(), 3);
        b.I32(r + 64, q.groupSize0);
        b.I32(r + 68, q.groupSize1);
        // Negative group sizes count as 0, so they give an empty table instead of a huge unsigned
        // size. A 3 by 2 group gives 6 entries.
        const size_t n = size_t(std::max(q.groupSize0, 0) * std::max(q.groupSize1, 0));
        const size_t table = b.Reserve(2 * n);
        // Entries not given default to the sequence's own index, so sequence 2 plays animation 2.
        // With more sequences than animations the table has to be given explicitly.
        for (size_t i = 0; i < n; ++i) b.I16(table + 2 * i, i < q.animTable.size() ? q.animTable[i] : int16_t(s));
        b.Rel(r + 56, r, table);
        b.I32(r + 72, q.param0);
        b.I32(r + 76, q.param1);
        b.F32(r + 80, q.paramStart0);
        b.F32(r + 84, q.paramStart1);
        b.F32(r + 88, q.paramEnd0);
        b.F32(r + 92, q.paramEnd1);
        const size_t weights = b.Reserve(4 * size_t(numBones));
        // Bones without a given weight take full part in the sequence.
        for (int i = 0; i < numBones; ++i) b.F32(weights + 4 * size_t(i), size_t(i) < q.weights.size() ? q.weights[size_t(i)] : 1.0f);
        b.Rel(r + 152, r, weights);
        if (!q.keys.empty()) {
            const size_t keys = b.Reserve(4 * q.keys.size());
            b.Floats(keys, q.keys.data(), int(q.keys.size()));
            b.Rel(r + 156, r, keys);
        }
    }

    b.I32(h + 224, int32_t(d.textures.size()));
    const size_t tex = b.Reserve(32 * d.textures.size());
    b.I32(h + 228, int32_t(tex));
    for (size_t t = 0; t < d.textures.size(); ++t) b.Rel(tex + 32 * t, tex + 32 * t, b.Text(d.textures[t]));
    b.I32(h + 232, int32_t(d.folders.size()));
    const size_t folders = b.Reserve(4 * d.folders.size());
    b.I32(h + 236, int32_t(folders));
    // Unlike the texture names, which are stored relative to their record, the folder table holds
    // offsets from the start of the image.
    for (size_t f = 0; f < d.folders.size(); ++f) b.I32(folders + 4 * f, int32_t(b.Text(d.folders[f])));
    // A negative skinRefs means one reference per texture; an explicit 0 is kept as 0.
    const int refs = d.skinRefs >= 0 ? d.skinRefs : int(d.textures.size());
    std::vector<std::vector<int16_t>> skins = d.skins;
    // Without skins, a single family maps each reference to the texture of the same number.
    if (skins.empty()) {
        skins.emplace_back();
        for (int i = 0; i < refs; ++i) skins[0].push_back(int16_t(i));
    }
    b.I32(h + 240, refs);
    b.I32(h + 244, int32_t(skins.size()));
    const size_t skin = b.Reserve(2 * size_t(refs) * skins.size());
    b.I32(h + 248, int32_t(skin));
    // Families are stored one after another, each with refs entries: with 3 references, family 1,
    // reference 2 is entry 5, at byte 10. Short families are filled up with texture 0.
    for (size_t f = 0; f < skins.size(); ++f)
        for (int i = 0; i < refs; ++i) b.I16(skin + 2 * (f * size_t(refs) + size_t(i)), size_t(i) < skins[f].size() ? skins[f][size_t(i)] : 0);

    b.I32(h + 252, int32_t(d.bodyParts.size()));
    const size_t parts = b.Reserve(16 * d.bodyParts.size());
    b.I32(h + 256, int32_t(parts));
    for (size_t p = 0; p < d.bodyParts.size(); ++p) {
        const BodyPart& bp = d.bodyParts[p];
        const size_t r = parts + 16 * p;
        b.Rel(r, r, b.Text(bp.name));
        b.I32(r + 4, int32_t(bp.models.size()));
        const size_t models = b.Reserve(140 * bp.models.size());
        b.Rel(r + 12, r, models);
        for (size_t m = 0; m < bp.models.size(); ++m) {
            const Model& model = bp.models[m];
            const size_t mr = models + 140 * m;
            // The mesh count follows at +72, so the name is cut at 71 characters to stay clear of
            // it.
            std::memcpy(&b.Data()[mr], model.name.c_str(), std::min<size_t>(model.name.size(), 71));
            b.I32(mr + 72, int32_t(model.meshes.size()));
            const size_t meshes = b.Reserve(68 * model.meshes.size());
            b.Rel(mr + 76, mr, meshes);
            for (size_t k = 0; k < model.meshes.size(); ++k) {
                const size_t kr = meshes + 68 * k;
                b.I32(kr, model.meshes[k].material);
                // The offset leads back to the owning model and is negative, because models are
                // laid down before their meshes.
                b.Rel(kr + 4, kr, mr);
                b.I32(kr + 12, model.meshes[k].firstVertex);
                b.I32(kr + 24, model.meshes[k].materialType);
                b.I32(kr + 32, -1);
            }
            const size_t verts = b.Reserve(64 * model.vertices.size());
            b.Rel(mr + 84, mr, verts);
            for (size_t v = 0; v < model.vertices.size(); ++v) {
                const Vertex& vx = model.vertices[v];
                const size_t vr = verts + 64 * v;
                b.Floats(vr, vx.weights.data(), 4);
                for (int i = 0; i < 4; ++i) b.I16(vr + 16 + 2 * size_t(i), vx.bones[size_t(i)]);
                b.I16(vr + 24, vx.numBones);
                b.Floats(vr + 32, vx.position.data(), 3);
                b.Floats(vr + 44, vx.normal.data(), 3);
                b.Floats(vr + 56, vx.uv.data(), 2);
            }
            const size_t tangents = b.Reserve(16 * model.vertices.size());
            b.Rel(mr + 88, mr, tangents);
        }
    }

    b.I32(h + 260, int32_t(d.attachments.size()));
    const size_t att = b.Reserve(60 * d.attachments.size());
    b.I32(h + 264, int32_t(att));
    for (size_t a = 0; a < d.attachments.size(); ++a) {
        const size_t r = att + 60 * a;
        b.Rel(r, r, b.Text(d.attachments[a].name));
        b.I32(r + 8, d.attachments[a].bone);
        b.Floats(r + 12, d.attachments[a].local.data(), 12);
    }
    b.I32(h + 308, int32_t(d.mouthBones.size()));
    const size_t mouths = b.Reserve(20 * d.mouthBones.size());
    b.I32(h + 312, int32_t(mouths));
    for (size_t m = 0; m < d.mouthBones.size(); ++m) b.I32(mouths + 20 * m, d.mouthBones[m]);
    // Skipped when empty, since the copy would otherwise index an element past the end of the
    // buffer. The two header fields are written only when there is a block.
    if (!d.block.empty()) {
        const size_t block = b.Reserve(d.block.size());
        std::memcpy(&b.Data()[block], d.block.data(), d.block.size());
        b.I32(h + 328, int32_t(block));
        b.I32(h + 332, 1);
    }
    return b.Data();
}

// Many records here have odd sizes (9, 15, 25 and 27 bytes) and are reserved packed, so a field
// can lie at an unaligned offset. The strides must match the reserved sizes exactly.
std::vector<uint8_t> BuildMesh(const MeshDesc& d) {
    Bytes b;
    const size_t h = b.Reserve(36);
    // The header has room for one LOD count, taken from the first model, or from the replacement
    // lists if there is none. All models should therefore have the same number of LODs.
    const size_t numLODs = d.bodyParts.empty() || d.bodyParts[0].models.empty() ? d.replacements.size()
                                                                                  : d.bodyParts[0].models[0].lods.size();
    b.I32(h + 20, int32_t(numLODs));
    const size_t lists = b.Reserve(8 * numLODs);
    b.I32(h + 24, int32_t(lists));
    // Replacement lists beyond the LOD count are ignored, and LODs without a list get no entries.
    for (size_t l = 0; l < numLODs && l < d.replacements.size(); ++l) {
        const auto& list = d.replacements[l];
        const size_t lr = lists + 8 * l;
        b.I32(lr, int32_t(list.size()));
        const size_t entries = b.ReservePacked(6 * list.size());
        b.Rel(lr + 4, lr, entries);
        for (size_t e = 0; e < list.size(); ++e) {
            b.I16(entries + 6 * e, list[e].first);
            b.Rel(entries + 6 * e + 2, entries + 6 * e, b.Text(list[e].second));
        }
    }
    const size_t parts = b.Reserve(8 * d.bodyParts.size());
    b.I32(h + 32, int32_t(parts));
    for (size_t p = 0; p < d.bodyParts.size(); ++p) {
        const size_t pr = parts + 8 * p;
        const auto& models = d.bodyParts[p].models;
        const size_t mrs = b.Reserve(8 * models.size());
        b.Rel(pr + 4, pr, mrs);
        for (size_t m = 0; m < models.size(); ++m) {
            const size_t mr = mrs + 8 * m;
            const auto& lods = models[m].lods;
            const size_t lrs = b.Reserve(12 * lods.size());
            b.Rel(mr + 4, mr, lrs);
            for (size_t l = 0; l < lods.size(); ++l) {
                const size_t lr = lrs + 12 * l;
                b.F32(lr + 8, lods[l].switchPoint);
                const auto& meshes = lods[l].meshes;
                const size_t krs = b.ReservePacked(9 * meshes.size());
                b.Rel(lr + 4, lr, krs);
                for (size_t k = 0; k < meshes.size(); ++k) {
                    const size_t kr = krs + 9 * k;
                    const auto& groups = meshes[k].groups;
                    b.I32(kr, int32_t(groups.size()));
                    const size_t grs = b.ReservePacked(25 * groups.size());
                    b.Rel(kr + 4, kr, grs);
                    for (size_t g = 0; g < groups.size(); ++g) {
                        const StripGroup& sg = groups[g];
                        const size_t gr = grs + 25 * g;
                        b.I32(gr, int32_t(sg.vertexIds.size()));
                        const size_t vr = b.ReservePacked(15 * sg.vertexIds.size());
                        // Only the id at +12 is filled in; it names a vertex of the model, while
                        // the strip group's indices count within this list.
                        for (size_t v = 0; v < sg.vertexIds.size(); ++v) b.I16(vr + 15 * v + 12, sg.vertexIds[v]);
                        b.Rel(gr + 4, gr, vr);
                        b.I32(gr + 8, int32_t(sg.indices.size()));
                        const size_t ir = b.ReservePacked(2 * sg.indices.size());
                        // The cast keeps the low 16 bits, so an index such as 40000 still reads
                        // back correctly as an unsigned short.
                        for (size_t i = 0; i < sg.indices.size(); ++i) b.I16(ir + 2 * i, int16_t(sg.indices[i]));
                        b.Rel(gr + 12, gr, ir);
                        std::vector<Strip> strips = sg.strips;
                        // A group without strips gets one that spans all its indices and vertices,
                        // so simple tests need not describe any.
                        if (strips.empty()) {
                            Strip all;
                            all.numIndices = int(sg.indices.size());
                            all.numVerts = int(sg.vertexIds.size());
                            strips.push_back(all);
                        }
                        b.I32(gr + 16, int32_t(strips.size()));
                        const size_t srs = b.ReservePacked(27 * strips.size());
                        b.Rel(gr + 20, gr, srs);
                        b.U8(gr + 24, sg.flags);
                        for (size_t s = 0; s < strips.size(); ++s) {
                            const Strip& st = strips[s];
                            const size_t sr = srs + 27 * s;
                            b.I32(sr, st.numIndices);
                            b.I32(sr + 4, st.indexOffset);
                            b.I32(sr + 8, st.numVerts);
                            b.I32(sr + 12, st.vertOffset);
                            b.I16(sr + 16, st.numBones);
                            b.U8(sr + 18, st.flags);
                            b.I32(sr + 19, int32_t(st.changes.size()));
                            const size_t cr = b.ReservePacked(8 * st.changes.size());
                            for (size_t c = 0; c < st.changes.size(); ++c) {
                                b.I32(cr + 8 * c, st.changes[c].first);
                                b.I32(cr + 8 * c + 4, st.changes[c].second);
                            }
                            b.Rel(sr + 23, sr, cr);
                        }
                    }
                }
            }
        }
    }
    return b.Data();
}

// Makes the raw x value equal to the frame number: 4 frames give one run of 0, 1, 2, 3. The other
// axes have no track. WriteTrack stores the counts in bytes, so frames must not exceed 255.
AnimBone RampX(int frames) {
    AnimBone ab;
    ab.flags = studio::ANIM_ANIMPOS;
    Run run{{}, frames};
    for (int i = 0; i < frames; ++i) run.values.push_back(int16_t(i));
    ab.positionTracks[0] = {run};
    return ab;
}

// The smallest complete model: one bone, animation, sequence, texture and mesh. Tests can change
// the returned description before building it.
ModelDesc QuadModel(const std::string& name) {
    ModelDesc d;
    d.name = name;
    d.bones.push_back(Bone());
    d.animations.push_back(Animation());
    d.sequences.push_back(Sequence());
    d.textures = {"quad"};
    d.folders = {"models/"};
    BodyPart part;
    Model model;
    model.name = "quad";
    model.meshes.push_back(Mesh());
    // The corners run counter-clockwise seen from +z, and QuadMesh relies on this order. The
    // texture coordinates below map -1 to 0 and 1 to 1.
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        Vertex v;
        v.position = {c[0], c[1], 0};
        v.uv = {(c[0] + 1) / 2, (c[1] + 1) / 2};
        model.vertices.push_back(v);
    }
    part.models.push_back(model);
    d.bodyParts.push_back(part);
    return d;
}

// Each LOD has the same geometry and differs only in its switch point: 3 LODs give 0, 10 and 20.
// The replacement lists are sized to match, all empty.
MeshDesc QuadMesh(int lods) {
    MeshDesc d;
    VtxModel model;
    for (int l = 0; l < lods; ++l) {
        VtxLOD lod;
        lod.switchPoint = float(l) * 10.0f;
        StripGroup g;
        g.vertexIds = {0, 1, 2, 3};
        // Two triangles that share the diagonal from corner 0 to corner 2 and have the same
        // winding.
        g.indices = {0, 1, 2, 0, 2, 3};
        VtxMesh mesh;
        mesh.groups.push_back(g);
        lod.meshes.push_back(mesh);
        model.lods.push_back(lod);
    }
    VtxBodyPart part;
    part.models.push_back(model);
    d.bodyParts.push_back(part);
    d.replacements.resize(size_t(lods));
    return d;
}

}  // namespace studiotest
