#include "ui/panecolours.h"

#include <wx/settings.h>

#include <algorithm>
#include <cmath>

namespace {

// sRGB's transfer function undone: a channel's share of the light.
double linear(unsigned char channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const wxColour& colour)
{
    return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) + 0.0722 * linear(colour.Blue());
}

unsigned char mixChannel(unsigned char from, unsigned char to, double share)
{
    return static_cast<unsigned char>(std::lround(from + (to - from) * share));
}

} // namespace

double ContrastRatio(const wxColour& first, const wxColour& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

wxColour ReadableOn(const wxColour& colour, const wxColour& background, double minimum)
{
    if (ContrastRatio(colour, background) >= minimum)
        return colour;
    // Towards whichever end is further from the background: one of the two
    // always has at least 4.58:1 with it, so the last step reaches the goal
    // for every minimum up to that.
    const wxColour end =
        ContrastRatio(*wxWHITE, background) >= ContrastRatio(*wxBLACK, background) ? *wxWHITE : *wxBLACK;
    constexpr int kSteps = 40;
    wxColour mixed = colour;
    for (int step = 1; step <= kSteps; ++step)
    {
        const double share = static_cast<double>(step) / kSteps;
        mixed = wxColour(mixChannel(colour.Red(), end.Red(), share), mixChannel(colour.Green(), end.Green(), share),
                         mixChannel(colour.Blue(), end.Blue(), share));
        if (ContrastRatio(mixed, background) >= minimum)
            break;
    }
    return mixed;
}

PaneColours SystemPaneColours()
{
    PaneColours colours;
    colours.background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    colours.text = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    // On GTK: the colour of a link button's link, as the theme draws links.
    colours.link = ReadableOn(wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT), colours.background);
    return colours;
}
