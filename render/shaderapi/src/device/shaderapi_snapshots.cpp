// The state transition table's face on the shader API. Without connected parts no snapshot is taken (-1).
#include "device/shaderapi_dx8.h"
#include "state/transition_table.h"

StateSnapshot_t CShaderAPIDX8::TakeSnapshot() {
    return m_pParts ? m_pParts->Transitions().TakeSnapshot() : StateSnapshot_t(-1);
}
