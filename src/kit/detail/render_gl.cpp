// OpenGL 2.1 fixed-function renderer for ImGui draw data. Colour blends as usual; alpha uses its
// own factors ("over"), so translucent fills never punch holes into an opaque window.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include "kit/detail/core.hpp"

namespace orvanta::kit::detail {
namespace {
void setNormalBlend() { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }
void replaceBlend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ZERO); }
void normalBlend(const ImDrawList*, const ImDrawCmd*) { setNormalBlend(); }
}  // namespace

void pushReplaceBlend(ImDrawList* dl) { dl->AddCallback(replaceBlend, nullptr); }
void popReplaceBlend(ImDrawList* dl) { dl->AddCallback(normalBlend, nullptr); }

unsigned uploadTexture(const ImageData& img) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    return tex;
}

void deleteTexture(unsigned tex) {
    GLuint t = tex;
    if (t) glDeleteTextures(1, &t);
}

void renderDrawData(ImDrawData* dd, int fbWidth, int fbHeight) {
    if (!dd || fbWidth <= 0 || fbHeight <= 0) return;
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT);
    glEnable(GL_BLEND);
    setNormalBlend();
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_SCISSOR_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glShadeModel(GL_SMOOTH);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glViewport(0, 0, fbWidth, fbHeight);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(dd->DisplayPos.x, dd->DisplayPos.x + dd->DisplaySize.x, dd->DisplayPos.y + dd->DisplaySize.y,
            dd->DisplayPos.y, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    ImVec2 off = dd->DisplayPos;
    ImVec2 scale = dd->FramebufferScale;
    for (int n = 0; n < dd->CmdListsCount; n++) {
        const ImDrawList* list = dd->CmdLists[n];
        const ImDrawVert* vtx = list->VtxBuffer.Data;
        const ImDrawIdx* idx = list->IdxBuffer.Data;
        glVertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), reinterpret_cast<const char*>(vtx) + offsetof(ImDrawVert, pos));
        glTexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), reinterpret_cast<const char*>(vtx) + offsetof(ImDrawVert, uv));
        glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), reinterpret_cast<const char*>(vtx) + offsetof(ImDrawVert, col));
        for (int i = 0; i < list->CmdBuffer.Size; i++) {
            const ImDrawCmd* cmd = &list->CmdBuffer[i];
            if (cmd->UserCallback) {
                if (cmd->UserCallback != ImDrawCallback_ResetRenderState) cmd->UserCallback(list, cmd);
                else setNormalBlend();
                continue;
            }
            ImVec2 cmin((cmd->ClipRect.x - off.x) * scale.x, (cmd->ClipRect.y - off.y) * scale.y);
            ImVec2 cmax((cmd->ClipRect.z - off.x) * scale.x, (cmd->ClipRect.w - off.y) * scale.y);
            if (cmax.x <= cmin.x || cmax.y <= cmin.y) continue;
            glScissor(static_cast<int>(cmin.x), static_cast<int>(fbHeight - cmax.y), static_cast<int>(cmax.x - cmin.x),
                      static_cast<int>(cmax.y - cmin.y));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd->GetTexID())));
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd->ElemCount),
                           sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, idx + cmd->IdxOffset);
        }
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}

// ---- image textures ----

unsigned Textures::get(const ImagePtr& img) {
    if (!img || img->width <= 0 || img->height <= 0) return 0;
    auto it = m_entries.find(img.get());
    if (it != m_entries.end()) {
        if (auto live = it->second.img.lock(); live == img) {
            it->second.lastUsed = m_frame;
            return it->second.tex;
        }
        deleteTexture(it->second.tex);
        m_entries.erase(it);
    }
    Entry e;
    e.img = img;
    e.tex = uploadTexture(*img);
    e.lastUsed = m_frame;
    m_entries[img.get()] = e;
    return e.tex;
}

ImagePtr Textures::icon(const ResourcePtr& res, int size) {
    if (!res) return nullptr;
    auto key = std::make_pair(res.get(), size);
    auto it = m_icons.find(key);
    if (it != m_icons.end() && it->second.res.lock() == res) return it->second.img;
    IconEntry e;
    e.res = res;
    if (auto img = DecodeImage(*res, size, size)) {
        const ImageData& d = **img;
        if (d.width != size && d.height != size && d.width > 0 && d.height > 0) {
            float s = static_cast<float>(size) / std::max(d.width, d.height);
            e.img = ScaleImage(d, std::max(1, static_cast<int>(d.width * s)), std::max(1, static_cast<int>(d.height * s)));
        } else {
            e.img = *img;
        }
    } else {
        e.failed = true;
    }
    m_icons[key] = e;
    return e.img;
}

void Textures::endFrame() {
    m_frame++;
    // Replaced buffers (the subtitle text) free their textures at once.
    bool sweep = m_frame % 600 == 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.img.expired() || (sweep && m_frame - it->second.lastUsed > 3600)) {
            deleteTexture(it->second.tex);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (!sweep) return;
    for (auto it = m_icons.begin(); it != m_icons.end();) {
        if (it->second.res.expired()) it = m_icons.erase(it);
        else ++it;
    }
}

void Textures::releaseAll() {
    for (auto& [k, e] : m_entries) deleteTexture(e.tex);
    m_entries.clear();
    m_icons.clear();
}

}  // namespace orvanta::kit::detail
