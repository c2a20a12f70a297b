// The D3DX matrix stack.
#include <new>
#include <vector>

#include "core/layer_object.h"
#include "d3d9layer/d3dx9.h"

namespace d3d9layer {

namespace {

// Keeps a stack of matrices and changes the top one in place. It starts with one identity matrix
// and Pop refuses to remove the last, so there is always a top. The plain operations multiply on
// the right and take effect after the present top; the Local ones multiply on the left and take
// effect before it. Rotation, scaling and translation build a matrix and go through these two
// multiplications.
class CMatrixStack final : public TLayerObject<ID3DXMatrixStack> {
public:
    CMatrixStack() : TLayerObject("matrix stack", nullptr) {
        m_Stack.reserve(16);
        m_Stack.emplace_back();
        D3DXMatrixIdentity(&m_Stack.back());
    }

    HRESULT Pop() override {
        if (m_Stack.size() <= 1) {
            return D3DERR_INVALIDCALL;
        }
        m_Stack.pop_back();
        return S_OK;
    }
    HRESULT Push() override {
        try {
            const D3DXMATRIX top = m_Stack.back();
            // The new top starts as a copy, so Pop brings back the matrix as it was before the
            // Push.
            m_Stack.push_back(top);
        } catch (const std::bad_alloc&) {
            // A failed push_back leaves the stack as it was.
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    HRESULT LoadIdentity() override {
        D3DXMatrixIdentity(&m_Stack.back());
        return S_OK;
    }
    HRESULT LoadMatrix(const D3DXMATRIX* m) override {
        if (!m) {
            return D3DERR_INVALIDCALL;
        }
        m_Stack.back() = *m;
        return S_OK;
    }
    HRESULT MultMatrix(const D3DXMATRIX* m) override {
        if (!m) {
            return D3DERR_INVALIDCALL;
        }
        // After Translate(1, 0, 0), Scale by 2 takes the origin to x = 2; ScaleLocal by 2 leaves
        // it at x = 1.
        m_Stack.back() = m_Stack.back() * *m;
        return S_OK;
    }
    HRESULT MultMatrixLocal(const D3DXMATRIX* m) override {
        if (!m) {
            return D3DERR_INVALIDCALL;
        }
        m_Stack.back() = *m * m_Stack.back();
        return S_OK;
    }
    HRESULT RotateAxis(const D3DXVECTOR3* axis, float angle) override {
        D3DXMATRIX r;
        return axis ? MultMatrix(D3DXMatrixRotationAxis(&r, axis, angle)) : D3DERR_INVALIDCALL;
    }
    HRESULT RotateAxisLocal(const D3DXVECTOR3* axis, float angle) override {
        D3DXMATRIX r;
        return axis ? MultMatrixLocal(D3DXMatrixRotationAxis(&r, axis, angle)) : D3DERR_INVALIDCALL;
    }
    HRESULT Scale(float x, float y, float z) override {
        D3DXMATRIX s;
        return MultMatrix(D3DXMatrixScaling(&s, x, y, z));
    }
    HRESULT ScaleLocal(float x, float y, float z) override {
        D3DXMATRIX s;
        return MultMatrixLocal(D3DXMatrixScaling(&s, x, y, z));
    }
    HRESULT Translate(float x, float y, float z) override {
        D3DXMATRIX t;
        return MultMatrix(D3DXMatrixTranslation(&t, x, y, z));
    }
    HRESULT TranslateLocal(float x, float y, float z) override {
        D3DXMATRIX t;
        return MultMatrixLocal(D3DXMatrixTranslation(&t, x, y, z));
    }
    // The pointer leads into the vector. A Push may move the storage, and after Push or Pop the
    // top is another element, so callers must fetch it again.
    D3DXMATRIX* GetTop() override { return &m_Stack.back(); }

private:
    std::vector<D3DXMATRIX> m_Stack;
};

}  // namespace

}  // namespace d3d9layer

HRESULT D3DXCreateMatrixStack(DWORD flags, ID3DXMatrixStack** stack) {
    if (flags != 0 || !stack) {
        return D3DERR_INVALIDCALL;
    }
    *stack = new d3d9layer::CMatrixStack;
    return S_OK;
}
