#include "ui/accessibility.h"

#if defined(__WXGTK__)

#include <atk/atk.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <wx/html/htmlwin.h>
#include <wx/window.h>

namespace {

// The pane's accessible: GTK's widget accessible (position, size, focus,
// visibility, its place in the tree) plus the pane's text. The text is
// pushed in by PaneChanged; the object never reads the window itself, so it
// stays harmless after the window is gone.
struct PaneAccessible
{
    GtkWidgetAccessible parent;
    wxString* text;
};

struct PaneAccessibleClass
{
    GtkWidgetAccessibleClass parent;
};

GType paneAccessibleType();

PaneAccessible* asPane(gpointer object)
{
    return G_TYPE_CHECK_INSTANCE_TYPE(object, paneAccessibleType()) ? static_cast<PaneAccessible*>(object) : nullptr;
}

const wxString& textOf(AtkText* text)
{
    static const wxString none;
    PaneAccessible* pane = asPane(text);
    return pane && pane->text ? *pane->text : none;
}

gchar* utf8Copy(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return g_strndup(utf8.data(), utf8.length());
}

// Offsets are in characters; ATK's end offset -1 means "to the end".
void clampRange(const wxString& text, gint& start, gint& end)
{
    const gint length = static_cast<gint>(text.length());
    if (end < 0 || end > length)
        end = length;
    if (start < 0)
        start = 0;
    if (start > end)
        start = end;
}

bool isSpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == 0xA0;
}

// The unit of text around offset, as ATK's granularities ask for it: a
// character, a word with the spaces after it, or a line with its line end.
// The pane holds status lines, so a sentence and a paragraph are its lines.
void unitAt(const wxString& text, gint offset, AtkTextGranularity granularity, gint& start, gint& end)
{
    const gint length = static_cast<gint>(text.length());
    if (offset < 0)
        offset = 0;
    if (offset >= length)
    {
        start = end = length;
        return;
    }
    if (granularity == ATK_TEXT_GRANULARITY_CHAR)
    {
        start = offset;
        end = offset + 1;
        return;
    }
    if (granularity == ATK_TEXT_GRANULARITY_WORD)
    {
        start = offset;
        while (start > 0 && !isSpace(text[start - 1]))
            --start;
        end = offset;
        while (end < length && !isSpace(text[end]))
            ++end;
        while (end < length && isSpace(text[end]) && text[end] != '\n')
            ++end;
        return;
    }
    start = offset;
    while (start > 0 && text[start - 1] != '\n')
        --start;
    end = offset;
    while (end < length && text[end] != '\n')
        ++end;
    if (end < length)
        ++end;
}

gchar* getText(AtkText* text, gint start, gint end)
{
    const wxString& all = textOf(text);
    clampRange(all, start, end);
    return utf8Copy(all.Mid(start, end - start));
}

gint getCharacterCount(AtkText* text)
{
    return static_cast<gint>(textOf(text).length());
}

gunichar getCharacterAtOffset(AtkText* text, gint offset)
{
    const wxString& all = textOf(text);
    if (offset < 0 || offset >= static_cast<gint>(all.length()))
        return 0;
    return static_cast<gunichar>(all[offset].GetValue());
}

gint getCaretOffset(AtkText*)
{
    // Read-only text without a caret: reading starts at the beginning.
    return 0;
}

gchar* getStringAtOffset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end)
{
    const wxString& all = textOf(text);
    gint s = 0;
    gint e = 0;
    unitAt(all, offset, granularity, s, e);
    *start = s;
    *end = e;
    return utf8Copy(all.Mid(s, e - s));
}

AtkTextGranularity granularityOf(AtkTextBoundary boundary)
{
    switch (boundary)
    {
    case ATK_TEXT_BOUNDARY_CHAR:
        return ATK_TEXT_GRANULARITY_CHAR;
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END:
        return ATK_TEXT_GRANULARITY_WORD;
    default:
        return ATK_TEXT_GRANULARITY_LINE;
    }
}

gchar* getTextAtOffset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    return getStringAtOffset(text, offset, granularityOf(boundary), start, end);
}

void initText(AtkTextIface* iface)
{
    iface->get_text = getText;
    iface->get_character_count = getCharacterCount;
    iface->get_character_at_offset = getCharacterAtOffset;
    iface->get_caret_offset = getCaretOffset;
    iface->get_text_at_offset = getTextAtOffset;
    iface->get_string_at_offset = getStringAtOffset;
}

gpointer paneParentClass = nullptr;

void paneInitialize(AtkObject* object, gpointer widget)
{
    ATK_OBJECT_CLASS(paneParentClass)->initialize(object, widget);
    // A log: new lines are added at its end only, in the order they are
    // read, and announced as they come (WAI-ARIA's role="log").
    atk_object_set_role(object, ATK_ROLE_LOG);
}

AtkStateSet* paneStates(AtkObject* object)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(paneParentClass)->ref_state_set(object);
    atk_state_set_add_state(states, ATK_STATE_MULTI_LINE);
    atk_state_set_add_state(states, ATK_STATE_READ_ONLY);
    atk_state_set_remove_state(states, ATK_STATE_EDITABLE);
    return states;
}

AtkAttributeSet* paneAttributes(AtkObject* object)
{
    AtkAttributeSet* attributes = ATK_OBJECT_CLASS(paneParentClass)->get_attributes(object);
    // The live-region attributes that screen readers know from the web.
    for (const char* name : {"live", "container-live"})
    {
        auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        attribute->name = g_strdup(name);
        attribute->value = g_strdup("polite");
        attributes = g_slist_prepend(attributes, attribute);
    }
    return attributes;
}

void paneFinalize(GObject* object)
{
    PaneAccessible* pane = asPane(object);
    delete pane->text;
    pane->text = nullptr;
    G_OBJECT_CLASS(paneParentClass)->finalize(object);
}

void paneClassInit(gpointer klass, gpointer)
{
    paneParentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = paneFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = paneInitialize;
    atk->ref_state_set = paneStates;
    atk->get_attributes = paneAttributes;
}

void paneInit(GTypeInstance* instance, gpointer)
{
    reinterpret_cast<PaneAccessible*>(instance)->text = new wxString;
}

GType paneAccessibleType()
{
    static GType type = 0;
    if (type == 0)
    {
        GTypeInfo info{};
        info.class_size = sizeof(PaneAccessibleClass);
        info.class_init = paneClassInit;
        info.instance_size = sizeof(PaneAccessible);
        info.instance_init = paneInit;
        type = g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "KorvantaStatusPaneAccessible", &info, GTypeFlags(0));
        GInterfaceInfo text{};
        text.interface_init = [](gpointer iface, gpointer) { initText(static_cast<AtkTextIface*>(iface)); };
        g_type_add_interface_static(type, ATK_TYPE_TEXT, &text);
    }
    return type;
}

// The widget that stands for the pane in GTK's tree, and takes the focus:
// the client area inside the scrolled window.
GtkWidget* paneWidget(wxHtmlWindow* pane)
{
    return pane->m_wxwindow ? pane->m_wxwindow : pane->m_widget;
}

PaneAccessible* paneAccessibleOf(wxHtmlWindow* pane)
{
    GtkWidget* widget = paneWidget(pane);
    return widget ? asPane(gtk_widget_get_accessible(widget)) : nullptr;
}

void forgetWidget(GtkWidget*, gpointer accessible)
{
    // From here on the object reports itself defunct instead of reaching
    // into a widget that is gone (AT-SPI may hold it a while longer).
    gtk_accessible_set_widget(GTK_ACCESSIBLE(accessible), nullptr);
}

// Where a pane's widget keeps its accessible object.
GQuark paneKey()
{
    static const GQuark key = g_quark_from_static_string("korvanta-status-pane-accessible");
    return key;
}

// Where a widget class keeps the get_accessible it had before ours.
GQuark originalKey()
{
    static const GQuark key = g_quark_from_static_string("korvanta-original-get-accessible");
    return key;
}

using GetAccessible = AtkObject* (*)(GtkWidget*);

AtkObject* getAccessible(GtkWidget* widget)
{
    if (auto* own = static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), paneKey())))
        return own;
    for (GType type = G_OBJECT_TYPE(widget); type != 0; type = g_type_parent(type))
        if (gpointer original = g_type_get_qdata(type, originalKey()))
            return reinterpret_cast<GetAccessible>(original)(widget);
    return nullptr;
}

// GTK asks a widget's class for its accessible object, and the class of the
// pane's widget is wxWidgets' own (wxPizza), used by every window of the
// program. Its get_accessible is wrapped once: a widget that carries a pane
// accessible gets that one, every other widget what it got before.
void routeAccessibleOf(GtkWidget* widget)
{
    GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(widget);
    if (klass->get_accessible == getAccessible)
        return;
    g_type_set_qdata(G_OBJECT_TYPE(widget), originalKey(), reinterpret_cast<gpointer>(klass->get_accessible));
    klass->get_accessible = getAccessible;
}

AtkObject* accessibleOf(wxWindow* window)
{
    auto* widget = static_cast<GtkWidget*>(window ? window->GetHandle() : nullptr);
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

gboolean nameMessageBox(GSignalInvocationHint*, guint count, const GValue* params, gpointer)
{
    if (count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]))
    {
        auto* object = static_cast<GObject*>(g_value_get_object(&params[0]));
        if (GTK_IS_MESSAGE_DIALOG(object))
        {
            const gchar* caption = gtk_window_get_title(GTK_WINDOW(object));
            if (caption && *caption)
                atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(object)), caption);
        }
    }
    return TRUE; // stay installed
}

// The pane's text as a screen reader is given it: without the left-to-right
// marks that only steer how a word of outside text is drawn
// (session/htmltext.h). A screen reader reads text in its stored order
// anyway; without them the document's name reads exactly as the PIN
// prompt's label gives it.
wxString readableText(wxHtmlWindow* pane)
{
    wxString text = pane->ToText();
    text.Replace(wxString(wxUniChar(0x200E)), wxString());
    return text;
}

} // namespace

namespace accessibility {

void MakePaneAccessible(wxHtmlWindow* pane, const wxString& name)
{
    GtkWidget* widget = paneWidget(pane);
    if (!widget || g_object_get_qdata(G_OBJECT(widget), paneKey()))
        return;
    routeAccessibleOf(widget);
    AtkObject* accessible = ATK_OBJECT(g_object_new(paneAccessibleType(), "widget", widget, nullptr));
    atk_object_initialize(accessible, widget);
    // The widget holds the one reference until it is finalised.
    g_object_set_qdata_full(G_OBJECT(widget), paneKey(), accessible, g_object_unref);
    g_signal_connect(widget, "destroy", G_CALLBACK(forgetWidget), accessible);
    atk_object_set_name(accessible, name.utf8_str());
    *asPane(accessible)->text = readableText(pane);
}

void PaneChanged(wxHtmlWindow* pane)
{
    PaneAccessible* accessible = paneAccessibleOf(pane);
    if (!accessible)
        return;
    wxString& shown = *accessible->text;
    const wxString now = readableText(pane);
    if (now == shown)
        return;
    if (!now.StartsWith(shown))
    {
        // Not an addition at the end: the old text goes, the new one comes.
        if (!shown.empty())
            g_signal_emit_by_name(accessible, "text-changed::delete", 0, static_cast<gint>(shown.length()));
        shown.clear();
    }
    const gint at = static_cast<gint>(shown.length());
    const wxString added = now.Mid(shown.length());
    shown = now;
    g_signal_emit_by_name(accessible, "text-changed::insert", at, static_cast<gint>(added.length()));
    // ATK from 2.46 on: the text spoken now, whatever has the focus.
    static const guint announcement = g_signal_lookup("announcement", ATK_TYPE_OBJECT);
    wxString spoken = added;
    spoken.Trim(false).Trim(true);
    if (announcement != 0 && !spoken.empty())
        g_signal_emit_by_name(accessible, "announcement", static_cast<const char*>(spoken.utf8_str()));
}

void SetName(wxWindow* window, const wxString& name)
{
    if (AtkObject* accessible = accessibleOf(window))
        atk_object_set_name(accessible, name.utf8_str());
}

void SetDescription(wxWindow* window, const wxString& description)
{
    if (AtkObject* accessible = accessibleOf(window))
        atk_object_set_description(accessible, description.utf8_str());
}

void NameMessageBoxesByCaption()
{
    static const bool installed = [] {
        g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, nameMessageBox, nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

} // namespace accessibility

#else

// Elsewhere (Windows) the toolkit's own accessibility layer (wxAccessible)
// is the place for this; until then these change nothing.
namespace accessibility {
void MakePaneAccessible(wxHtmlWindow*, const wxString&) {}
void PaneChanged(wxHtmlWindow*) {}
void SetName(wxWindow*, const wxString&) {}
void SetDescription(wxWindow*, const wxString&) {}
void NameMessageBoxesByCaption() {}
} // namespace accessibility

#endif
