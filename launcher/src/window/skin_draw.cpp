// Shadowed text and picture copies for the skinned controls.
#include "skin_draw.h"

#include <pango/pangocairo.h>

#include "platform/codepage.h"

// Paints picture pieces and shadowed text on a cairo context for the controls. Colours hold red in
// the lowest byte, so 0x0000C8C8 becomes red and green 200/255 with blue 0. Shadowed text is the
// plain text routine run twice with different source colours, and that routine draws in whatever
// source is current, so the colour has to be set before it is called. Helpers that change the clip
// or operator save and restore the context.
void SetSourceColour(cairo_t* cr, uint32_t colour) {
    cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, ((colour >> 16) & 0xFF) / 255.0);
}

void CopyPicture(cairo_t* cr, cairo_surface_t* picture, int srcX, int srcY, int dstX, int dstY, int w, int h) {
    if (!picture || w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Places the picture's origin so that (srcX, srcY) lands on (dstX, dstY): source (100, 50) and
    // target (0, 40) give the origin (-100, -10).
    cairo_set_source_surface(cr, picture, dstX - srcX, dstY - srcY);
    cairo_rectangle(cr, dstX, dstY, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}

void DrawTextRect(cairo_t* cr, const std::string& text, int x, int y, int w, int h, unsigned flags) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Arial, WenQuanYi Micro Hei");
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_style(font, PANGO_STYLE_ITALIC);
    pango_font_description_set_absolute_size(font, 16 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    std::string utf8 = plat::MbToUtf8(text);
    // Replaced after the conversion: in UTF-8 these byte values occur only as real line breaks,
    // never inside a longer character.
    if (flags & kDtSingleLine) {
        for (char& c : utf8) {
            if (c == '\n' || c == '\r') c = ' ';
        }
    }
    pango_layout_set_text(layout, utf8.c_str(), int(utf8.size()));
    int textW = 0, textH = 0;
    pango_layout_get_pixel_size(layout, &textW, &textH);
    double tx = x, ty = y;
    if (flags & kDtSingleLine) {
        // Text wider than the rectangle gives a negative offset, so it is cut on both sides by the
        // clip below.
        if (flags & kDtCenter) tx = x + (w - textW) / 2;
        if (flags & kDtVCenter) ty = y + (h - textH) / 2;
    } else if (flags & kDtCenter) {
        pango_layout_set_width(layout, w * PANGO_SCALE);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    }
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_move_to(cr, tx, ty);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void DrawShadowedText(cairo_t* cr, const std::string& text, int x, int y, int w, int h, unsigned flags,
                      uint32_t colour) {
    cairo_save(cr);
    SetSourceColour(cr, 0);
    // The shadow goes first so that the coloured text covers it where they overlap.
    DrawTextRect(cr, text, x + 1, y + 1, w, h, flags);
    SetSourceColour(cr, colour);
    DrawTextRect(cr, text, x, y, w, h, flags);
    cairo_restore(cr);
}
