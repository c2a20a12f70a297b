// The drawing rules shared by the skinned controls, on cairo: the plain copy of a picture piece and the shadowed text.
// Texts are in the game's code page and are converted to UTF-8 for Pango. The font is the window's: Arial (through
// fontconfig: Liberation Sans, WenQuanYi Micro Hei for Chinese), 16 pixels, bold, italic. Thread-safe.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

// Colours are COLORREF values 0x00BBGGRR.
inline constexpr uint32_t kSkinTextColour = 0x0000C8C8;  // red 200, green 200, blue 0
inline constexpr uint32_t kSkinSelectedTextColour = 0x0000FF00;

// DrawText flags that the skin uses.
inline constexpr unsigned kDtCenter = 0x01;
inline constexpr unsigned kDtVCenter = 0x04;
inline constexpr unsigned kDtSingleLine = 0x20;

void SetSourceColour(cairo_t* cr, uint32_t colour);

// Plain copy of the w x h piece of picture at (srcX, srcY) to (dstX, dstY); nothing when picture is null.
void CopyPicture(cairo_t* cr, cairo_surface_t* picture, int srcX, int srcY, int dstX, int dstY, int w, int h);

// Draws text in the rectangle (x, y, w, h) as DrawText does with these flags: without kDtSingleLine the text is broken
// at its line breaks and drawn from the top (vertical centring applies to single lines only); with it, one line,
// centred vertically when kDtVCenter and horizontally when kDtCenter.
void DrawTextRect(cairo_t* cr, const std::string& text, int x, int y, int w, int h, unsigned flags);

// Shadowed text: once in black with the rectangle moved one pixel right and down, then in colour at the rectangle.
void DrawShadowedText(cairo_t* cr, const std::string& text, int x, int y, int w, int h, unsigned flags,
                      uint32_t colour = kSkinTextColour);
