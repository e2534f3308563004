/*
 * Replaces the desktop clipboard's content with a text, and reports a missing display or an
 * oversized text before the old content is touched.
 */
#include "host/gtk/gtk_clipboard.h"

#include <limits>

#include <gtk/gtk.h>

namespace orvo::host {

std::expected<void, std::string> GtkTextClipboard::write_text(const std::string& text) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("clipboard unavailable: no display"));
    // GTK takes the length as a gint, where a negative one means "up to the NUL", so the cast
    // below must not overflow.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<gint>::max()))
        return std::unexpected(std::string("clipboard write failed: text too long"));
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    // Clear first so that no format of an earlier content survives.
    gtk_clipboard_clear(clipboard);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
}

}  // namespace orvo::host
