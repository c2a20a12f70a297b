// The skinned controls of the main window: a bitmap button that lights up under the pointer (CNewBmpButton), a text
// field that paints the window's picture under itself and draws its text with a shadow (CMsgStatic), a progress bar
// drawn from a fill picture with a centred percentage (CNewProgressCtrl), and an owner-drawn list box of the same look
// (CNewListBox). Each draws itself on a cairo context in its own coordinates; the view calls Draw, the model changes
// the controls and asks for a redraw through the control's redraw handler.
//
// The background picture handed to a control belongs to its owner and must outlive the control. Controls are used on
// the window thread only.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

// A control's rectangle in its parent's client coordinates.
struct CtrlRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

class CSkinControl {
public:
    CSkinControl(int id, CtrlRect rect) : m_id(id), m_rect(rect) {}
    virtual ~CSkinControl() = default;
    CSkinControl(const CSkinControl&) = delete;
    CSkinControl& operator=(const CSkinControl&) = delete;

    int GetDlgCtrlID() const { return m_id; }
    const CtrlRect& GetRect() const { return m_rect; }
    void SetRect(const CtrlRect& rect) { m_rect = rect; }
    const std::string& GetWindowText() const { return m_text; }
    void SetWindowText(const std::string& text);  // redraws when the text changes
    bool IsWindowEnabled() const { return m_enabled; }
    void EnableWindow(bool enable);
    bool IsWindowVisible() const { return m_visible; }
    void ShowWindow(bool show);

    // Draws the control at (0, 0) of cr, in its own size.
    virtual void Draw(cairo_t* cr) = 0;

    // Called when the control needs to be drawn again (by the view: invalidate and update).
    void SetRedrawHandler(std::function<void(CSkinControl&)> handler) { m_redraw = std::move(handler); }
    void Invalidate() {
        if (m_redraw) m_redraw(*this);
    }

private:
    int m_id;
    CtrlRect m_rect;
    std::string m_text;
    bool m_enabled = true;
    bool m_visible = true;
    std::function<void(CSkinControl&)> m_redraw;
};

// Who holds the mouse capture, for the hover test.
inline constexpr int kNoCapture = 0;
inline constexpr int kCaptureElsewhere = -1;  // a window that is none of the main window's controls

class CNewBmpButton : public CSkinControl {
public:
    using CSkinControl::CSkinControl;
    ~CNewBmpButton() override;

    // Loads the pictures caption + "U" (normal), "D" (pressed), "F" (highlighted) and "X" (disabled); a missing one
    // stays unloaded. When the normal picture exists the button takes its size. True when the normal picture exists.
    bool LoadBitmaps(const std::string& caption);

    // The hover test of one pointer event (the original polls the cursor every 10 ms): (px, py) is the pointer in the
    // parent's client coordinates; captureHolder is the id of the control that holds the capture, kNoCapture or
    // kCaptureElsewhere. Nothing changes while another window holds the capture or while the button is disabled;
    // otherwise the flag follows the pointer and the button is redrawn when it changes. Returns true on a change.
    bool HoverTest(int px, int py, int captureHolder);
    bool IsHover() const { return m_hover; }

    // The pressed (selected) state of the item, set by the view while the button is held down.
    void SetPressed(bool pressed);
    bool IsPressed() const { return m_pressed; }

    // The picture DrawItem copies: disabled → "X" (null when not loaded); pressed with "D" loaded → "D"; hover with
    // "F" loaded → "F"; otherwise "U" (null when not loaded).
    cairo_surface_t* ChoosePicture() const;
    // Copies the chosen picture from its (0, 0) over the button's rectangle; nothing without a picture. The text is
    // never drawn.
    void Draw(cairo_t* cr) override;

private:
    enum { kNormal, kPressed, kFocus, kDisabled };
    cairo_surface_t* m_pictures[4] = {};
    bool m_hover = false;
    bool m_pressed = false;
};

class CMsgStatic : public CSkinControl {
public:
    using CSkinControl::CSkinControl;
    // The parent's background picture (not owned); null: no background piece.
    void SetBackground(cairo_surface_t* background) { m_background = background; }
    // The background piece under the control, then the text as shadowed text from the top (several lines when it
    // holds line breaks).
    void Draw(cairo_t* cr) override;

private:
    cairo_surface_t* m_background = nullptr;
};

class CNewProgressCtrl : public CSkinControl {
public:
    using CSkinControl::CSkinControl;
    ~CNewProgressCtrl() override;

    void SetBackground(cairo_surface_t* background) { m_background = background; }
    // Loads the fill picture (owned until the control is destroyed); true when it exists.
    bool LoadBarPicture(const std::string& name);
    void SetHatchColour(uint32_t colour) { m_hatchColour = colour; }
    void SetRange(int32_t lower, int32_t upper) { m_lower = lower, m_upper = upper; }  // no redraw
    void SetPos(int32_t pos);  // stores and redraws at once
    int32_t GetPos() const { return m_pos; }

    // The fill width and the percentage shown for the current range and position (range > 0).
    int FillWidth() const;
    int Percent() const;
    std::string PercentText() const;
    // Nothing when the range (upper − lower) is 0 or negative or no background is set; otherwise the background
    // piece, the fill (the picture's left part, or a cross hatch without a picture) and the percentage centred as
    // shadowed text. Returns whether anything was drawn.
    bool Paint(cairo_t* cr);
    void Draw(cairo_t* cr) override { Paint(cr); }

private:
    cairo_surface_t* m_bar = nullptr;
    cairo_surface_t* m_background = nullptr;
    uint32_t m_hatchColour = 0;
    int32_t m_lower = 0, m_upper = 0, m_pos = 0;
};

// Created by no window of the launcher; kept for its look.
class CNewListBox : public CSkinControl {
public:
    using CSkinControl::CSkinControl;
    static constexpr int kItemHeight = 20;  // MeasureItem

    void SetBackground(cairo_surface_t* background) { m_background = background; }
    void AddString(const std::string& text) { m_items.push_back(text); }
    void SetCurSel(int index) { m_selected = index; }
    // Draws every item: with a background, the area below the last item and each item show the top piece of the
    // picture at the control's position; the selected item has a grey fill and green text moved one pixel right and
    // down.
    void Draw(cairo_t* cr) override;

private:
    cairo_surface_t* m_background = nullptr;
    std::vector<std::string> m_items;
    int m_selected = -1;
};
