// The shader API with its parts connected: a whole frame reaches the device in order, and a lost device gives the
// parts' buffers back and gets them again with the re-created device.
#include "parts_fixture.h"

namespace {

class WiringTest : public CShaderAPIPartsTest {};

TEST_F(WiringTest, FrameDrawsADynamicMeshWithItsSnapshotAndPresents) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    const StateSnapshot_t blended = RecordPass([](CShadowStateDX8& shadow) {
        shadow.EnableBlending(true);
        shadow.BlendFunc(4, 5);  // source alpha, one minus source alpha
    });
    ASSERT_GE(blended, 0);
    EXPECT_TRUE(m_pAPI->IsTranslucent(blended));
    m_Material.passes = {blended};
    m_pAPI->BindMaterial(&m_Material);
    d3d9layer::CallRecord().Clear();

    DrawTriangle();
    m_pAPI->SwapBuffers();

    const auto blend = Positions("SetRenderState");
    const auto draws = Positions("DrawIndexedPrimitive");
    const auto presents = Positions("Present");
    ASSERT_EQ(draws.size(), 1u) << d3d9layer::CallRecord().Format();
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState", {D3DRS_ALPHABLENDENABLE, TRUE}), 1u);
    EXPECT_EQ(d3d9layer::CallRecord().Find("DrawIndexedPrimitive")[0]->args[0], uint32_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(d3d9layer::CallRecord().Find("DrawIndexedPrimitive")[0]->args.back(), 1u);  // one triangle
    ASSERT_FALSE(blend.empty());
    EXPECT_LT(blend.front(), draws[0]);  // the pass's state reaches the device before its draw
    EXPECT_GT(presents[0], draws[0]);
    const auto scenes = Positions("BeginScene");
    ASSERT_FALSE(scenes.empty());
    EXPECT_GT(scenes.back(), presents[0]);  // the next frame's scene is open
    EXPECT_EQ(d3d9layer::GetRenderStateValue(m_pAPI->Device(), D3DRS_SRCBLEND), uint32_t(D3DBLEND_SRCALPHA));

    // The next frame's first lock discards the dynamic buffer.
    d3d9layer::CallRecord().Clear();
    DrawTriangle();
    const auto locks = d3d9layer::CallRecord().Find("VertexBuffer::Lock");
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0]->args[0], 0u);
    EXPECT_NE(locks[0]->args.back() & D3DLOCK_DISCARD, 0u) << d3d9layer::CallRecord().Format();
}

TEST_F(WiringTest, LostDeviceReleasesTheMeshBuffersAndTheRecreatedDeviceDrawsAgain) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {})};
    m_pAPI->BindMaterial(&m_Material);
    DrawTriangle();
    ASSERT_NE(GetMeshManager()->DynamicIndexBuffer(), nullptr);

    d3d9layer::LoseDevice(m_pAPI->Device());
    m_pAPI->SwapBuffers();
    ASSERT_TRUE(m_pAPI->IsDeactivated());
    EXPECT_EQ(GetMeshManager()->DynamicIndexBuffer(), nullptr);
    EXPECT_EQ(m_Services.releaseCount, 1);

    d3d9layer::RestoreFocus(m_pAPI->Device());
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(m_Services.restoreCount, 1);
    EXPECT_NE(GetMeshManager()->DynamicIndexBuffer(), nullptr);
    // The device's creation took the default snapshot again; a pass recorded now draws on the new device.
    const StateSnapshot_t blended = RecordPass([](CShadowStateDX8& s) { s.EnableBlending(true); });
    EXPECT_TRUE(m_pAPI->IsTranslucent(blended));
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {}), blended};
    d3d9layer::CallRecord().Clear();
    DrawTriangle();
    EXPECT_EQ(d3d9layer::CallRecord().Count("DrawIndexedPrimitive"), 2u);
}

TEST_F(WiringTest, ForwardsReachTheParts) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    IRenderMesh* mesh = m_pAPI->CreateStaticMesh(VERTEX_POSITION, false);
    ASSERT_NE(mesh, nullptr);
    m_pAPI->DestroyStaticMesh(mesh);
    const ShaderDictionary_t dictionary = m_pAPI->CreateShaderDictionary();
    EXPECT_NE(dictionary, CShaderProgramManagerDX8::NO_DICTIONARY);
    m_pAPI->DestroyShaderDictionary(dictionary);

    m_pAPI->Shutdown();  // the parts give their device objects back before they are taken away
    m_pAPI->DisconnectParts();
    EXPECT_EQ(m_pAPI->CreateStaticMesh(VERTEX_POSITION, false), nullptr);
    EXPECT_EQ(m_pAPI->TakeSnapshot(), -1);
    EXPECT_EQ(GetMeshManager()->Host(), nullptr);
}

}  // namespace
