// The D3D9-shaped layer's OpenGL backend on llvmpipe:
// - frame time of a reference scene (clear, 100 textured, lit, fogged, blended quads with a state change each, read
//   back) at 640×480 and 1024×768, against the same scene drawn by a hand-written GL program on the same context;
// - texture upload (a 1024² A8R8G8B8 texture locked, written and drawn with) against memcpy of the same bytes, and
//   against the same bytes written and uploaded with a bare glTexSubImage2D on the same context.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <vector>

#include "d3d9layer/d3d9layer_control.h"
#include "d3d9layer/d3dx9.h"
#include "gl/gl_context.h"
#include "peer_ratio.h"
#include "render_d3d9_bench.h"

namespace {

// Both scenes and the vertex list use this count. The grid has ten columns, so 100 fills ten rows
// from y = -1 up; a further row would start at y = 1, on the edge of the view. The per-quad alpha
// 128 + i then ends at 227, which still fits in a byte.
constexpr int kQuads = 100;

// 32 bytes without padding: position at 0, normal at 12, texture coordinates at 24. The vertex
// declaration and the glVertexAttribPointer calls repeat these offsets as literals, so a change
// here must be made in both.
struct CVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// The scene's geometry: kQuads quads in a grid, two triangles each, facing the viewer.
std::vector<CVertex> SceneVertices() {
    // Positions are already in clip-space range, as neither scene applies a transform. Quad 37 has
    // column 7 and row 3, so it starts at (0.4, -0.4). Quads are 0.3 wide on a step of 0.2: each
    // overlaps its neighbours, and the last column runs past the edge to 1.1.
    std::vector<CVertex> v;
    for (int i = 0; i < kQuads; ++i) {
        const float x0 = -1.0f + 0.2f * float(i % 10), y0 = -1.0f + 0.2f * float(i / 10), s = 0.3f;
        const CVertex a{x0, y0, 0.5f, 0, 0, 1, 0, 1}, b{x0 + s, y0, 0.5f, 0, 0, 1, 1, 1},
            c{x0, y0 + s, 0.5f, 0, 0, 1, 0, 0}, d{x0 + s, y0 + s, 0.5f, 0, 0, 1, 1, 0};
        // Six vertices per quad without an index buffer, so quad i starts at vertex 6 * i; both
        // Frame methods rely on it.
        v.insert(v.end(), {a, c, b, b, c, d});
    }
    return v;
}

// An n × n image of 8 × 8 texel cells in 0xAARRGGBB, both colours with alpha 0xC0. With n = 64,
// texel 8 has cell sum 1 and gets the first colour; texel 520 (column 8, row 8) has sum 2 and gets
// the second.
std::vector<uint32_t> Checker(int n) {
    std::vector<uint32_t> texels(size_t(n) * n);
    for (int i = 0; i < n * n; ++i) {
        texels[size_t(i)] = ((i % n) / 8 + (i / n) / 8) % 2 ? 0xC0E0C020 : 0xC02040C0;
    }
    return texels;
}

// The reference scene through the D3D9 interface. The constructor sets every state that stays the
// same between frames, so Frame only changes the texture factor; whoever rebinds something on the
// device must allow for that.
struct CLayerScene {
    HWND window;
    IDirect3D9* d3d;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    IDirect3DTexture9* texture = nullptr;

    CLayerScene(int w, int h) : window(d3d9layer::CreateWindow(w, h)) {
        d3d9layer::SetDrawingBackend(true);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        device = MakeBenchDevice(d3d, window);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                              {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        device->CreateVertexDeclaration(elements, &decl);
        const std::vector<CVertex> vertices = SceneVertices();
        device->CreateVertexBuffer(UINT(vertices.size() * sizeof(CVertex)), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                                   nullptr);
        void* p = nullptr;
        // Offset 0 and size 0 lock the whole buffer.
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, vertices.data(), vertices.size() * sizeof(CVertex));
        vb->Unlock();
        device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        const std::vector<uint32_t> texels = Checker(64);
        // Copied row by row because Pitch may be larger than the 64 * 4 = 256 bytes of texels in a
        // row.
        for (int y = 0; y < 64; ++y) {
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[size_t(y) * 64], 256);
        }
        texture->UnlockRect(0);
        D3DMATERIAL9 material{};
        material.Diffuse = material.Ambient = {1, 1, 1, 1};
        device->SetMaterial(&material);
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {0.8f, 0.8f, 0.8f, 1};
        light.Direction = {0.3f, -0.3f, -0.9f};
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        // Grey 0x40 is 64 / 255, about 0.25, the ambient term written into the GL peer's vertex
        // shader. Light and material values are repeated there too, so the two must change
        // together.
        device->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        // Render states are DWORDs, so a float is passed as its bit pattern. With every quad at
        // depth 0.5, the fog factor is (2 - 0.5) / 2 = 0.75.
        device->SetRenderState(D3DRS_FOGSTART, d3d9layer::FloatBits(0.0f));
        device->SetRenderState(D3DRS_FOGEND, d3d9layer::FloatBits(2.0f));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // With the stage defaults for the rest, colour is texture times lit diffuse and alpha is
        // texture alpha times the texture factor's alpha. The GL peer's fragment shader computes
        // the same product.
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetTexture(0, texture);
        device->SetVertexDeclaration(decl);
        device->SetStreamSource(0, vb, 0, sizeof(CVertex));
    }

    void Frame() {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202830, 1.0f, 0);
        device->BeginScene();
        for (int i = 0; i < kQuads; ++i) {
            // A new alpha for each quad, from 128 to 227, puts a state change between any two
            // draws, so the layer's handling of state is part of the measured time.
            device->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(128 + i, 255, 255, 255));
            device->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(6 * i), 2);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }

    // The device holds references to what is bound, so bindings are cleared before the objects are
    // released. Then the device goes, then the Direct3D object, and the window they were made for
    // only after them.
    ~CLayerScene() {
        device->SetTexture(0, nullptr);
        device->SetVertexDeclaration(nullptr);
        device->SetStreamSource(0, nullptr, 0, 0);
        texture->Release();
        decl->Release();
        vb->Release();
        device->Release();
        d3d->Release();
        d3d9layer::DestroyWindow(window);
        d3d9layer::SetDrawingBackend(false);
    }
};

// The same scene written directly against GL on the layer's context.
struct CGLScene {
    // Works on the layer's context but draws into a framebuffer of its own, and Frame sets the
    // state it needs each time instead of counting on what the context was left with.
    int width, height;
    GLuint fbo = 0, color = 0, depth = 0, program = 0, vao = 0, vbo = 0, texture = 0;
    GLint tfactor = -1;
    std::vector<uint8_t> pixels;

    CGLScene(int w, int h) : width(w), height(h), pixels(size_t(w) * h * 4) {
        // Must come before the first GL call, which needs a current context.
        d3d9layer::MakeGLContextCurrent(nullptr);
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        // The layer's lighting and fog as constants. The normal (0, 0, 1) gives l = 0.9 / 0.995,
        // about 0.90, so each channel is 0.25 + 0.8 * 0.90, about 0.97. Negating y puts the
        // scene's top row first in glReadPixels, whose rows start at the bottom.
        const char* vs =
            "#version 450 core\nlayout(location=0) in vec3 p; layout(location=2) in vec3 n;"
            "layout(location=5) in vec2 t; out vec4 c; out vec2 uv; out float f;"
            "void main() { float l = max(dot(n, -normalize(vec3(0.3, -0.3, -0.9))), 0.0);"
            "c = vec4(clamp(vec3(0.25) + vec3(0.8) * l, 0.0, 1.0), 1.0); uv = t;"
            "f = clamp((2.0 - abs(p.z)) / 2.0, 0.0, 1.0); gl_Position = vec4(p.x, -p.y, p.z, 1.0); }";
        // Fog mixes the colour towards black and leaves alpha alone. For the first quad alpha is
        // 192/255 * 128/255, about 0.38; for the last one about 0.67.
        const char* fs =
            "#version 450 core\nin vec4 c; in vec2 uv; in float f; uniform sampler2D s; uniform vec4 k;"
            "out vec4 o; void main() { vec4 x = texture(s, uv) * vec4(c.rgb, k.a);"
            "o = vec4(mix(vec3(0.0), x.rgb, f), x.a); }";
        auto compile = [](GLenum type, const char* text) {
            const GLuint s = glCreateShader(type);
            glShaderSource(s, 1, &text, nullptr);
            glCompileShader(s);
            return s;
        };
        program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER, vs));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER, fs));
        glLinkProgram(program);
        tfactor = glGetUniformLocation(program, "k");
        const std::vector<CVertex> vertices = SceneVertices();
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        // glVertexAttribPointer records the buffer bound at the time of the call, so the bind has
        // to come first. Locations 0, 2 and 5 are those in the vertex shader.
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(CVertex)), vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(CVertex), nullptr);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(CVertex), reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(5);
        glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, sizeof(CVertex), reinterpret_cast<void*>(24));
        glBindVertexArray(0);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        const std::vector<uint32_t> texels = Checker(64);
        // A 0xAARRGGBB value lies in little-endian memory as B, G, R, A, hence GL_BGRA.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        // Needed, not just a matter of quality: the default minifying filter uses mipmaps, and
        // with level 0 alone the texture would be incomplete and not sample its texels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }

    void Frame() {
        d3d9layer::MakeGLContextCurrent(nullptr);
        // GL_FRAMEBUFFER binds for both drawing and reading, so the glReadPixels at the end reads
        // this target.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, width, height);
        glClearColor(0.125f, 0.16f, 0.19f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glUseProgram(program);
        glBindVertexArray(vao);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A sampler object bound to unit 0 would override the filters set on the texture itself.
        glBindSampler(0, 0);
        for (int i = 0; i < kQuads; ++i) {
            glUniform4f(tfactor, 1, 1, 1, float(128 + i) / 255.0f);
            glDrawArrays(GL_TRIANGLES, 6 * i, 6);
        }
        glBindVertexArray(0);
        // Returns only once the pixels are in client memory, so the timed frame includes the
        // drawing and not just the queuing of its commands.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }

    // One quad drawn with the scene's texture, as the layer's upload benchmark draws after each upload.
    void DrawOne() {
        // No clear and no read-back here; the caller ends the iteration with glFinish.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, width, height);
        glUseProgram(program);
        glBindVertexArray(vao);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform4f(tfactor, 1, 1, 1, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glBindVertexArray(0);
    }

    // Deletes whatever the texture member holds at that moment, which matters to the upload
    // benchmark that swaps it.
    ~CGLScene() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &color);
        glDeleteTextures(1, &texture);
        glDeleteRenderbuffers(1, &depth);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
    }
};

void BM_SceneFrame_Kit(benchmark::State& state) {
    CLayerScene scene(int(state.range(0)), int(state.range(1)));
    scene.Frame();  // warm-up: programs compiled, objects made
    for (auto _ : state) {
        scene.Frame();
    }
    // The rate counter multiplies the value by the iterations and divides by the time: a 640×480
    // frame counts 0.3072 Mpixel, so 10 ms a frame would show as 30.72 Mpixel/s.
    state.counters["Mpixel/s"] = benchmark::Counter(double(state.range(0) * state.range(1)) * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["compiles"] = double(d3d9layer::ProgramCompiles(scene.device));
}

void BM_SceneFrame_PeerHandWrittenGL(benchmark::State& state) {
    CGLScene scene(int(state.range(0)), int(state.range(1)));
    scene.Frame();
    for (auto _ : state) {
        scene.Frame();
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(state.range(0) * state.range(1)) * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// 4,194,304 bytes, one 1024² texture at four bytes a texel; the three upload benchmarks all move
// this much per iteration.
constexpr size_t kUploadBytes = 1024 * 1024 * 4;

void BM_TextureUpload_Kit(benchmark::State& state) {
    // A tiny target keeps the draw that triggers the upload cheap beside the upload itself.
    CLayerScene scene(16, 16);
    IDirect3DTexture9* texture = nullptr;
    scene.device->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    std::vector<uint8_t> source(kUploadBytes, 0x5A);
    scene.device->SetTexture(0, texture);
    scene.device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    for (auto _ : state) {
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        // A single copy takes the rows as contiguous, 4096 bytes apart.
        std::memcpy(locked.pBits, source.data(), kUploadBytes);
        texture->UnlockRect(0);
        // The upload happens when the texture is next drawn with.
        scene.device->BeginScene();
        scene.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        scene.device->EndScene();
        // Waits until GL has carried out the upload and the draw; otherwise an iteration could end
        // with the work still queued.
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUploadBytes));
    // Rebinding the scene's own texture makes the device let go of the large one before it is
    // released.
    scene.device->SetTexture(0, scene.texture);
    texture->Release();
}

// The same bytes written to memory and handed to glTexSubImage2D on the layer's context, into a texture of the same
// size drawn with once on a 16² target: the driver's own cost on its copying path (texels in the texture's byte
// order), so what the layer adds is the difference.
void BM_TextureUpload_PeerBareGL(benchmark::State& state) {
    CGLScene scene(16, 16);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage is allocated once, outside the timed loop; iterations only replace its texels.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1024, 1024);
    std::vector<uint8_t> source(kUploadBytes, 0x5A), memory(kUploadBytes);
    // DrawOne samples the scene's texture member, so the large texture takes its place while the
    // local variable keeps the checker.
    std::swap(scene.texture, texture);
    for (auto _ : state) {
        std::memcpy(memory.data(), source.data(), kUploadBytes);  // the lock's write
        glBindTexture(GL_TEXTURE_2D, scene.texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_RGBA, GL_UNSIGNED_BYTE, memory.data());
        scene.DrawOne();
        glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUploadBytes));
    // Swapped back, so the large texture is deleted here and the checker by the scene's
    // destructor.
    std::swap(scene.texture, texture);
    glDeleteTextures(1, &texture);
}

void BM_TextureUpload_PeerMemcpy(benchmark::State& state) {
    std::vector<uint8_t> source(kUploadBytes, 0x5A), target(kUploadBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kUploadBytes);
        // Together with ClobberMemory this makes the compiler treat the copy as read; without them
        // it could drop stores that nothing uses.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kUploadBytes));
}

// The reporter pairs runs by case name and arguments, here "SceneFrame/640/480", so kit and peer
// need the same Args or they are listed as unpaired. The upload case has two peers and gives two
// ratios. The display unit does not affect them.
BENCHMARK(BM_SceneFrame_Kit)->Args({640, 480})->Args({1024, 768})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneFrame_PeerHandWrittenGL)->Args({640, 480})->Args({1024, 768})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureUpload_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureUpload_PeerBareGL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureUpload_PeerMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
ORIBANE_BENCH_MAIN_WITH_RATIOS()
