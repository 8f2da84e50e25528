#pragma once

#include <wx/colour.h>

// The status pane's colours, taken from the desktop's theme, so that the
// pane reads as the rest of the window does in a light, dark or
// high-contrast theme.
struct PaneColours
{
    wxColour background; // the theme's colour for a text view
    wxColour text;       // the theme's text on it
    wxColour link;       // the theme's link colour, made readable on background
};

// WCAG 2's contrast ratio of two opaque colours, from 1 (the same) to 21
// (black on white).
double ContrastRatio(const wxColour& first, const wxColour& second);

// The least contrast a link needs with its background (WCAG level AA for
// text of normal size).
constexpr double kLinkContrast = 4.5;

// colour itself when it has at least `minimum` contrast with background;
// otherwise colour mixed with white (on a dark background) or black (on a
// light one) in small steps, until it has. Its hue stays as far as it can.
wxColour ReadableOn(const wxColour& colour, const wxColour& background, double minimum = kLinkContrast);

// The theme's colours as the toolkit has them now.
PaneColours SystemPaneColours();
