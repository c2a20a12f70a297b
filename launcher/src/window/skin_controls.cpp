// The skinned controls: hover test, picture choice, background pieces, fills and percentages.
#include "skin_controls.h"

#include <cstdio>

#include "skin_bitmap.h"
#include "skin_draw.h"

// Keeps the state of the skinned controls and paints them from it. Setters that compare first
// return early when nothing changes, and otherwise store the value before calling Invalidate,
// because the redraw handler may draw at once and must see the new state. Drawing uses the
// control's own coordinates, while the background is read at the control's position in the parent,
// so the piece lines up with the window's picture. Bitmap buttons and the progress bar own the
// pictures they load; backgrounds are only borrowed.
void CSkinControl::SetWindowText(const std::string& text) {
    if (text == m_text) return;
    m_text = text;
    Invalidate();
}

void CSkinControl::EnableWindow(bool enable) {
    if (enable == m_enabled) return;
    m_enabled = enable;
    Invalidate();
}

void CSkinControl::ShowWindow(bool show) {
    if (show == m_visible) return;
    m_visible = show;
    Invalidate();
}

// ---- CNewBmpButton

CNewBmpButton::~CNewBmpButton() {
    for (cairo_surface_t* p : m_pictures) {
        if (p) cairo_surface_destroy(p);
    }
}

bool CNewBmpButton::LoadBitmaps(const std::string& caption) {
    // The suffix order must match the enum kNormal, kPressed, kFocus, kDisabled, since the same
    // index selects the slot in m_pictures.
    static const char kSuffix[4] = {'U', 'D', 'F', 'X'};
    for (int i = 0; i < 4; ++i) {
        // The old picture is released first so that the button can be loaded again; the slot is
        // overwritten at once, with null if the new picture is missing.
        if (m_pictures[i]) cairo_surface_destroy(m_pictures[i]);
        m_pictures[i] = LoadBitmapResource(caption + kSuffix[i]);
    }
    // Without a normal picture the rectangle keeps its size, but any other pictures that were
    // found stay loaded.
    if (!m_pictures[kNormal]) return false;
    CtrlRect r = GetRect();
    r.w = cairo_image_surface_get_width(m_pictures[kNormal]);
    r.h = cairo_image_surface_get_height(m_pictures[kNormal]);
    SetRect(r);
    return true;
}

bool CNewBmpButton::HoverTest(int px, int py, int captureHolder) {
    if (captureHolder != kNoCapture && captureHolder != GetDlgCtrlID()) return false;
    if (!IsWindowEnabled()) return false;
    const CtrlRect& r = GetRect();
    // A hidden button counts as not under the pointer, so the next test clears a highlight left
    // from when it was visible.
    const bool inside = IsWindowVisible() && r.Contains(px, py);
    if (inside == m_hover) return false;
    m_hover = inside;
    Invalidate();
    return true;
}

void CNewBmpButton::SetPressed(bool pressed) {
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    Invalidate();
}

// The order sets the priority: disabled, pressed, hover, normal. A pressed button without a "D"
// picture can still show its hover picture, but a disabled one without "X" gets null and draws
// nothing, with no fall back to normal.
cairo_surface_t* CNewBmpButton::ChoosePicture() const {
    if (!IsWindowEnabled()) return m_pictures[kDisabled];
    if (m_pressed && m_pictures[kPressed]) return m_pictures[kPressed];
    if (m_hover && m_pictures[kFocus]) return m_pictures[kFocus];
    return m_pictures[kNormal];
}

void CNewBmpButton::Draw(cairo_t* cr) {
    CopyPicture(cr, ChoosePicture(), 0, 0, 0, 0, GetRect().w, GetRect().h);
}

// ---- CMsgStatic

void CMsgStatic::Draw(cairo_t* cr) {
    const CtrlRect& r = GetRect();
    CopyPicture(cr, m_background, r.x, r.y, 0, 0, r.w, r.h);
    // Vertical centring without the single-line flag: the text starts at the top, one line per line break.
    DrawShadowedText(cr, GetWindowText(), 0, 0, r.w, r.h, kDtVCenter);
}

// ---- CNewProgressCtrl

CNewProgressCtrl::~CNewProgressCtrl() {
    if (m_bar) cairo_surface_destroy(m_bar);
}

bool CNewProgressCtrl::LoadBarPicture(const std::string& name) {
    if (m_bar) cairo_surface_destroy(m_bar);
    m_bar = LoadBitmapResource(name);
    return m_bar != nullptr;
}

void CNewProgressCtrl::SetPos(int32_t pos) {
    m_pos = pos;
    Invalidate();
}

// Calculated in double because width times position can exceed 32 bits. Width 200, range 0 to 400
// and position 100 give 50 pixels; fractions are cut off. The range must not be zero, which Paint
// checks before calling.
int CNewProgressCtrl::FillWidth() const {
    const double range = double(m_upper) - double(m_lower);
    return int(double(GetRect().w) * double(m_pos) / range);
}

int CNewProgressCtrl::Percent() const {
    // Multiplied before dividing, so that 29 of 100 gives 29 (0.29 * 100 is 28.999... in double).
    const double range = double(m_upper) - double(m_lower);
    return int(double(m_pos) * 100.0 / range);
}

std::string CNewProgressCtrl::PercentText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", Percent());
    return text;
}

bool CNewProgressCtrl::Paint(cairo_t* cr) {
    // Widened to 64 bits because the difference of two extreme 32-bit limits would overflow. This
    // test has to precede FillWidth and PercentText, which both divide by the range.
    if (int64_t(m_upper) - int64_t(m_lower) <= 0 || !m_background) return false;
    const CtrlRect& r = GetRect();
    CopyPicture(cr, m_background, r.x, r.y, 0, 0, r.w, r.h);
    const int fill = FillWidth();
    if (!m_bar && fill > 0) {
        // HS_CROSS: one-pixel lines every 8 pixels in both directions; the gaps keep the background.
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, fill, r.h);
        cairo_clip(cr);
        SetSourceColour(cr, m_hatchColour);
        // A fill of 20 pixels gets columns at 0, 8 and 16. All lines are gathered in one path and
        // filled together; the clip above keeps them inside the filled part.
        for (int x = 0; x < fill; x += 8) cairo_rectangle(cr, x, 0, 1, r.h);
        for (int y = 0; y < r.h; y += 8) cairo_rectangle(cr, 0, y, fill, 1);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    if (m_bar) CopyPicture(cr, m_bar, 0, 0, 0, 0, fill, r.h);
    // Drawn last so that the percentage stays readable over both the fill and the bare background.
    DrawShadowedText(cr, PercentText(), 0, 0, r.w, r.h, kDtSingleLine | kDtCenter | kDtVCenter);
    return true;
}

// ---- CNewListBox

void CNewListBox::Draw(cairo_t* cr) {
    const CtrlRect& r = GetRect();
    const int count = int(m_items.size());
    // Only the strip below the items is painted here: three items in a control 100 high leave 40
    // pixels from y = 60. Nothing is left to paint once the items reach the bottom.
    if (m_background && count * kItemHeight < r.h) {
        CopyPicture(cr, m_background, r.x, r.y, 0, count * kItemHeight, r.w, r.h - count * kItemHeight);
    }
    for (int i = 0; i < count; ++i) {
        const int top = i * kItemHeight;
        if (m_background) CopyPicture(cr, m_background, r.x, r.y, 0, top, r.w, kItemHeight);
        uint32_t colour = kSkinTextColour;
        int tx = 0, ty = top;
        if (i == m_selected) {
            cairo_save(cr);
            SetSourceColour(cr, 0x808080);
            cairo_rectangle(cr, 0, top, r.w, kItemHeight);
            cairo_fill(cr);
            cairo_restore(cr);
            colour = kSkinSelectedTextColour;
            // Text and shadow move together with the selection, while the grey fill stays on the
            // item's own rectangle.
            ++tx, ++ty;
        }
        DrawShadowedText(cr, m_items[size_t(i)], tx, ty, r.w, kItemHeight, kDtSingleLine | kDtVCenter, colour);
    }
}
