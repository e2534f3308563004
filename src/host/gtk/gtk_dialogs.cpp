/*
 * Asks the person for a file, a folder or a yes to replacing files, and hands the answer to a
 * callback. The three choosers differ only in action, texts and suggested name and share one
 * helper; the replace question builds its own message dialog. Showing a dialog returns at once, so
 * the callback moves to the heap and travels as the signal's data until the response handler takes
 * it back, closes the dialog and calls it.
 */
#include "host/gtk/gtk_dialogs.h"

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "host/dialog_texts.h"

namespace orvo::host {

namespace fs = std::filesystem;

namespace {

// GTK wants NUL-terminated strings, which a string_view does not promise; the copy lives until the
// end of the calling statement.
std::string text(std::string_view t) { return std::string(t); }

// The program's one window, so the dialogs stay above it.
GtkWindow* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    // Stops at the first visible top-level window. With none the result is null, and the dialog is
    // shown without a parent.
    for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL) found = w;
    }
    // Only the list is ours to free; the windows in it belong to GTK.
    g_list_free(all);
    return found;
}

void ask(GtkFileChooserAction action, const std::string& title, const std::string& accept,
         const std::string* suggested_name, DialogUi::Chosen done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), main_window(), action, accept.c_str(),
                                    text(dialog_texts::kCancelButton).c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The service asks itself, for every way a file can exist already.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), FALSE);
    // Only saving suggests a name; the other two choosers pass null, as there is nothing to name.
    if (suggested_name != nullptr) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name->c_str());
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         // Takes the heap copy back, so it is freed however the handler ends.
                         std::unique_ptr<DialogUi::Chosen> answer(static_cast<DialogUi::Chosen*>(data));
                         std::optional<fs::path> chosen;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // The name is null for a choice without a local path; `chosen` then
                             // stays empty, the same answer as a cancel.
                             if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                 chosen = fs::path(name);
                                 g_free(name);
                             }
                         }
                         // Drops the reference held since creation, which kept the chooser alive
                         // while it was shown. The name must be read before this; the callback
                         // runs after it and may open another dialog.
                         g_object_unref(dialog);
                         (*answer)(std::move(chosen));
                     }),
                     new DialogUi::Chosen(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkDialogUi::choose_file(const std::string& suggested_name, Chosen done) {
    ask(GTK_FILE_CHOOSER_ACTION_SAVE, text(dialog_texts::kSaveTitle), text(dialog_texts::kSaveButton),
        &suggested_name, std::move(done));
}

void GtkDialogUi::choose_folder(Chosen done) {
    ask(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, text(dialog_texts::kFolderTitle), text(dialog_texts::kSelectButton),
        nullptr, std::move(done));
}

void GtkDialogUi::choose_open_file(Chosen done) {
    ask(GTK_FILE_CHOOSER_ACTION_OPEN, text(dialog_texts::kOpenTitle), text(dialog_texts::kOpenButton), nullptr,
        std::move(done));
}

void GtkDialogUi::confirm_replace(const fs::path& folder, const std::vector<std::string>& names, Confirmed done) {
    std::string question;
    std::string detail;
    if (names.size() == 1) {
        question = text(dialog_texts::kReplaceOnePrefix) + names[0] + text(dialog_texts::kReplaceOneSuffix);
        detail = text(dialog_texts::kReplaceOneDetail) + folder.string() + ".";
    } else {
        question = text(dialog_texts::kReplaceManyPrefix) + std::to_string(names.size()) +
                   text(dialog_texts::kReplaceManySuffix);
        detail = text(dialog_texts::kReplaceDetail) + folder.string() + ":";
        // One name to a line: a.log and b.log in /tmp/x give "/tmp/x:" and then two lines.
        for (const auto& n : names) detail += "\n" + n;
    }
    GtkWidget* dialog = gtk_message_dialog_new(main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    // Names go in through "%s", since a percent sign in a file name would otherwise be read as a
    // format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(dialog_texts::kCancelButton).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text(dialog_texts::kReplaceButton).c_str(), GTK_RESPONSE_ACCEPT);
    // Enter alone must not replace anything, so Cancel is the default.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         // Closing the window also arrives here as a response; whatever is not the
                         // Replace button counts as no.
                         std::unique_ptr<DialogUi::Confirmed> answer(static_cast<DialogUi::Confirmed*>(data));
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*answer)(response == GTK_RESPONSE_ACCEPT);
                     }),
                     new DialogUi::Confirmed(std::move(done)));
    gtk_widget_show(dialog);
}

}  // namespace orvo::host
