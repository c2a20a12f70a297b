// Client entities: placement, the move parent and the model look-up.
#include "models/baseentity.h"

#include <cstring>

#include "modelstore.h"

// Takes at most one turn off or on per component: 270 becomes -90 and 720 becomes 360. Exactly 180
// and -180 stay as they are.
void WrapAnglesOnce(QAngle& angles) {
    for (int i = 0; i < 3; ++i) {
        if (angles[i] > 180.0f) {
            angles[i] -= 360.0f;
        } else if (angles[i] < -180.0f) {
            angles[i] += 360.0f;
        }
    }
}

C_BaseEntity::C_BaseEntity() = default;

C_BaseEntity::C_BaseEntity(const C_BaseEntity& other) : IClientRenderable() {
    *this = other;
}

// The copy constructor also goes through here, so a field added to the class must be added to this
// list or copies lose it. The move parent is copied as a pointer: the copy hangs from the same
// parent as the source.
C_BaseEntity& C_BaseEntity::operator=(const C_BaseEntity& other) {
    m_pModel = other.m_pModel;
    std::memcpy(m_szModelName, other.m_szModelName, sizeof m_szModelName);
    m_AbsOrigin = other.m_AbsOrigin;
    m_AbsAngles = other.m_AbsAngles;
    m_LocalOrigin = other.m_LocalOrigin;
    m_LocalAngles = other.m_LocalAngles;
    m_EntityToWorld = other.m_EntityToWorld;
    m_pMoveParent = other.m_pMoveParent;
    m_ParentAttachment = other.m_ParentAttachment;
    m_Spare = other.m_Spare;
    return *this;
}

C_BaseEntity::~C_BaseEntity() = default;

const Vector& C_BaseEntity::GetRenderOrigin() {
    return GetAbsOrigin();
}

const QAngle& C_BaseEntity::GetRenderAngles() {
    return GetAbsAngles();
}

// Looks the model up by name on each call and does not read m_pModel, which IsTransparent uses
// instead.
const model_t* C_BaseEntity::GetModel() {
    // The model record holds 63 characters: a longer name has no model rather than another model's.
    if (std::strlen(m_szModelName) >= sizeof(model_t::name)) {
        return nullptr;
    }
    return ModelCatalog::GetModel(m_szModelName);
}

int C_BaseEntity::DrawModel(int) {
    return 1;
}

bool C_BaseEntity::SetupBones(matrix3x4_t*, int, int, float) {
    return true;
}

void C_BaseEntity::Release() {}

// Recomputes the placement first, which also refreshes m_AbsAngles and m_EntityToWorld.
// GetAbsAngles only reads the stored value, so it reflects the last such computation.
const Vector& C_BaseEntity::GetAbsOrigin() {
    CalcAbsolutePosition();
    return m_AbsOrigin;
}

const QAngle& C_BaseEntity::GetAbsAngles() {
    return m_AbsAngles;
}

C_BaseEntity* C_BaseEntity::GetBaseEntity() {
    return this;
}

bool C_BaseEntity::IsTransparent() {
    return ModelCatalog::IsFlag2(m_pModel);
}

void C_BaseEntity::GetRenderBounds(Vector&, Vector&) {}

float C_BaseEntity::GetCycle() {
    return 0.0f;
}

// With this answer a child bound to an attachment is placed by the parent's whole matrix in
// GetParentToWorldTransform.
bool C_BaseEntity::GetAttachment(int, Vector&, QAngle&) {
    return false;
}

const Vector& C_BaseEntity::GetLocalOrigin() const {
    return m_LocalOrigin;
}

void C_BaseEntity::SetLocalOrigin(const Vector& origin) {
    if (origin.x != m_LocalOrigin.x || origin.y != m_LocalOrigin.y || origin.z != m_LocalOrigin.z) {
        m_LocalOrigin = origin;
    }
}

const QAngle& C_BaseEntity::GetLocalAngles() const {
    return m_LocalAngles;
}

void C_BaseEntity::SetLocalAngles(const QAngle& angles) {
    if (angles.x != m_LocalAngles.x || angles.y != m_LocalAngles.y || angles.z != m_LocalAngles.z) {
        m_LocalAngles = angles;
    }
}

// The result refers either to temp or to the parent's own matrix, so temp must live as long as the
// result is used.
const matrix3x4_t& C_BaseEntity::GetParentToWorldTransform(matrix3x4_t& temp) {
    if (m_pMoveParent == nullptr) {
        SetIdentityMatrix3x4(temp);
        return temp;
    }
    // Attachment 0 means none. If the parent cannot supply the attachment, control falls through
    // to its entity matrix.
    if (m_ParentAttachment != 0) {
        Vector origin(0, 0, 0);
        QAngle angles(0, 0, 0);
        if (m_pMoveParent->GetAttachment(m_ParentAttachment, origin, angles)) {
            AnglesOriginToMatrix3x4(angles, origin, temp);
            return temp;
        }
    }
    // Read as stored, not recomputed: the parent's CalcAbsolutePosition must have run for this to
    // be current.
    return m_pMoveParent->m_EntityToWorld;
}

void C_BaseEntity::CalcAbsolutePosition() {
    matrix3x4_t local;
    AnglesToMatrix3x4(GetLocalAngles(), local);
    // Column 3 holds the translation, next to the rotation in columns 0 to 2.
    SetMatrix3x4Column(GetLocalOrigin(), 3, local);
    if (m_pMoveParent != nullptr) {
        matrix3x4_t temp;
        matrix3x4_t world;
        // Parent first, then local: a local origin of (0, 5, 0) under an unrotated parent at (10,
        // 0, 0) ends up at (10, 5, 0).
        ConcatMatrix3x4(GetParentToWorldTransform(temp), local, world);
        m_EntityToWorld = world;
        GetMatrix3x4Column(m_EntityToWorld, 3, m_AbsOrigin);
        Matrix3x4ToAngles(m_EntityToWorld, m_AbsAngles);
        return;
    }
    // Without a parent the local values are the absolute ones, so the angles are copied rather
    // than extracted from the matrix. Only the copy is wrapped; m_LocalAngles keeps what was set.
    m_EntityToWorld = local;
    m_AbsOrigin = GetLocalOrigin();
    m_AbsAngles = GetLocalAngles();
    WrapAnglesOnce(m_AbsAngles);
}

void C_BaseEntity::FormatViewModelAttachment(int, Vector&, QAngle&) {}

int C_BaseEntity::BuildModel(const char*) {
    return 1;
}
