// The status pane in the desktop's theme, under Xvfb: GTK_THEME names the
// theme as a user's desktop would, and the pane's pixels, read back from the
// X server, are compared with what GTK itself draws beside it in the same
// theme: a multi-line text control, a GtkTextView, the theme's text view.
// Its links must be readable on it (WCAG AA). Each colour is read from a
// solid block character (U+2588), so that no antialiasing blurs it.
#include "tests/ui/gui_support.h"
#include "ui/panecolours.h"
#include "ui/statuspane.h"

#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

using namespace testutil;

namespace {

const wxString kBlocks = wxString::FromUTF8("\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88");

using Rgb = std::tuple<int, int, int>;

wxColour colourOf(const Rgb& rgb)
{
    return wxColour(std::get<0>(rgb), std::get<1>(rgb), std::get<2>(rgb));
}

// The window's pixels as the X server holds them.
class Pixels
{
public:
    explicit Pixels(wxWindow* window)
    {
        const wxRect rect = window->GetScreenRect();
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width, rect.height);
        if (!shot)
            return;
        const int channels = gdk_pixbuf_get_n_channels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const guchar* data = gdk_pixbuf_get_pixels(shot);
        m_rows.resize(gdk_pixbuf_get_height(shot));
        for (size_t y = 0; y < m_rows.size(); ++y)
            for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x)
            {
                const guchar* p = data + y * stride + x * channels;
                m_rows[y].emplace_back(p[0], p[1], p[2]);
            }
        g_object_unref(shot);
    }

    // The colour most pixels have: the background.
    std::optional<Rgb> mostCommon() const { return dominant(0, m_rows.size(), std::nullopt); }

    // Top to bottom, the colour that fills most of each run of rows that is
    // not all background: one per line of solid blocks.
    std::vector<Rgb> lines(const Rgb& background) const
    {
        std::vector<Rgb> found;
        size_t y = 0;
        while (y < m_rows.size())
        {
            size_t end = y;
            while (end < m_rows.size() && !plain(m_rows[end], background))
                ++end;
            if (end > y)
            {
                if (const auto colour = dominant(y, end, background))
                    found.push_back(*colour);
                y = end;
            }
            else
                ++y;
        }
        return found;
    }

private:
    static bool plain(const std::vector<Rgb>& row, const Rgb& background)
    {
        for (const Rgb& pixel : row)
            if (pixel != background)
                return false;
        return true;
    }

    std::optional<Rgb> dominant(size_t from, size_t to, const std::optional<Rgb>& skip) const
    {
        std::map<Rgb, int> counts;
        for (size_t y = from; y < to; ++y)
            for (const Rgb& pixel : m_rows[y])
                if (pixel != skip)
                    ++counts[pixel];
        std::optional<Rgb> best;
        int most = 0;
        for (const auto& [colour, count] : counts)
            if (count > most)
            {
                most = count;
                best = colour;
            }
        return best;
    }

    std::vector<std::vector<Rgb>> m_rows;
};

// GTK reads GTK_THEME again whenever the theme's name changes; wxWidgets
// then tells every window that the system colours have changed.
void UseTheme(const char* theme)
{
    g_setenv("GTK_THEME", theme, TRUE);
    GtkSettings* settings = gtk_settings_get_default();
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    const bool adwaita = name && g_strcmp0(name, "Adwaita") == 0;
    g_free(name);
    g_object_set(settings, "gtk-theme-name", adwaita ? "HighContrast" : "Adwaita", nullptr);
}

// The theme's text view beside the pane, showing a line of blocks; the pane
// shows a line of text blocks and one of link blocks.
struct Scene
{
    Scene()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "theme");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        const wxFont big(wxFontInfo(28));
        view = new wxTextCtrl(frame, wxID_ANY, kBlocks, wxDefaultPosition, wxSize(300, 80),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL | wxBORDER_NONE);
        view->SetFont(big);
        pane = new CStatusPane(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 160), wxHW_SCROLLBAR_NEVER);
        sizer->Add(view, 0, wxALL, 10);
        sizer->Add(pane, 0, wxALL, 10);
        frame->SetSizerAndFit(sizer);
        frame->Show();
        pane->SetPage(Page());
    }
    ~Scene() { frame->Destroy(); }

    static wxString Page()
    {
        return "<font size=\"7\"><p>" + kBlocks + "</p><p><a href=\"https://korvanta.example/\">" + kBlocks +
               "</a></p></font>";
    }

    wxFrame* frame;
    wxTextCtrl* view;
    CStatusPane* pane;
};

// What the scene shows once it is drawn: the theme's text view (background
// and text), and the pane's background, text and link.
struct Seen
{
    wxColour viewBackground, viewText;
    wxColour paneBackground, paneText, paneLink;
};

std::optional<Seen> Look(const Scene& scene)
{
    Seen seen;
    const bool drawn = PumpUntil(
        [&] {
            const Pixels view(scene.view), pane(scene.pane);
            const auto viewBackground = view.mostCommon();
            const auto paneBackground = pane.mostCommon();
            if (!viewBackground || !paneBackground)
                return false;
            const auto viewLines = view.lines(*viewBackground);
            const auto paneLines = pane.lines(*paneBackground);
            // The link's underline may come as a line of its own, in its colour.
            if (viewLines.size() != 1 || paneLines.size() < 2)
                return false;
            seen = {colourOf(*viewBackground), colourOf(viewLines[0]), colourOf(*paneBackground),
                    colourOf(paneLines[0]), colourOf(paneLines[1])};
            return true;
        },
        std::chrono::seconds(20));
    return drawn ? std::optional<Seen>(seen) : std::nullopt;
}

std::string html(const wxColour& colour)
{
    return colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
}

void ExpectThemesColours(const Seen& seen)
{
    EXPECT_EQ(html(seen.paneBackground), html(seen.viewBackground));
    EXPECT_EQ(html(seen.paneText), html(seen.viewText));
    EXPECT_GE(ContrastRatio(seen.paneLink, seen.paneBackground), kLinkContrast)
        << html(seen.paneLink) << " on " << html(seen.paneBackground);
    // A link still stands out from the text around it.
    EXPECT_NE(html(seen.paneLink), html(seen.paneText));
}

// WCAG's own figures: black on white, and the grey that is just AA on white.
TEST(ContrastRatio, matchesWcagFigures)
{
    EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxBLACK), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(wxColour("#767676"), *wxWHITE), 4.54, 0.01);
    EXPECT_NEAR(ContrastRatio(wxColour("#777777"), *wxWHITE), 4.48, 0.01);
    EXPECT_NEAR(ContrastRatio(wxColour("#2D2D2D"), wxColour("#2D2D2D")), 1.0, 1e-9);
}

struct Readable
{
    const char* colour;
    const char* background;
};

class ReadableOnTest : public ::testing::TestWithParam<Readable>
{
};

// A colour that passes stays; one that fails moves towards white on a dark
// background and towards black on a light one, until it passes.
TEST_P(ReadableOnTest, reachesAaContrastWithTheLeastChange)
{
    const wxColour colour(GetParam().colour), background(GetParam().background);
    const wxColour readable = ReadableOn(colour, background);
    EXPECT_GE(ContrastRatio(readable, background), kLinkContrast) << html(readable);
    if (ContrastRatio(colour, background) >= kLinkContrast)
    {
        EXPECT_EQ(html(readable), html(colour));
    }
    else
    {
        const bool dark = ContrastRatio(*wxWHITE, background) >= ContrastRatio(*wxBLACK, background);
        const int towards = dark ? 1 : -1;
        for (const int channel :
             {readable.Red() - colour.Red(), readable.Green() - colour.Green(), readable.Blue() - colour.Blue()})
            EXPECT_GE(channel * towards, 0) << html(readable);
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, ReadableOnTest,
                         ::testing::Values(Readable{"#1B6ACB", "#FFFFFF"}, // Adwaita's link: passes
                                           Readable{"#3584E4", "#2D2D2D"}, // Adwaita's dark link: fails
                                           Readable{"#0000FF", "#000000"}, // blue on black: fails
                                           Readable{"#FFFF00", "#FFFFFF"}, // yellow on white: fails
                                           Readable{"#808080", "#808080"}  // mid grey on itself
                                           ));

struct Theme
{
    const char* name;
    const char* gtkTheme;
};

class PaneTheme : public ::testing::TestWithParam<Theme>
{
};

TEST_P(PaneTheme, backgroundAndTextAreTheThemesAndLinksReadable)
{
    UseTheme(GetParam().gtkTheme);
    PumpPending();
    Scene scene;
    const std::optional<Seen> seen = Look(scene);
    ASSERT_TRUE(seen) << "the blocks never showed";
    ExpectThemesColours(*seen);
}

// A desktop that turns dark while the window is open.
TEST(PaneThemeChange, paneFollowsTheThemeWhileItIsShown)
{
    UseTheme("Adwaita");
    PumpPending();
    Scene scene;
    const std::optional<Seen> light = Look(scene);
    ASSERT_TRUE(light) << "the blocks never showed";

    UseTheme("Adwaita:dark");
    // Both repaint in their own time: GTK's view at once, the pane once it is
    // told that the system colours changed.
    std::optional<Seen> dark;
    ASSERT_TRUE(PumpUntil([&] {
        return (dark = Look(scene)) && dark->viewBackground != light->viewBackground &&
               dark->paneBackground != light->paneBackground;
    })) << "the pane did not follow the theme: "
        << (dark ? html(dark->paneBackground) + " beside " + html(dark->viewBackground) : "nothing drawn");
    ExpectThemesColours(*dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, PaneTheme,
                         ::testing::Values(Theme{"Adwaita", "Adwaita"}, Theme{"AdwaitaDark", "Adwaita:dark"},
                                           Theme{"HighContrast", "HighContrast"},
                                           Theme{"HighContrastInverse", "HighContrastInverse"}),
                         [](const ::testing::TestParamInfo<Theme>& info) { return std::string(info.param.name); });

} // namespace
