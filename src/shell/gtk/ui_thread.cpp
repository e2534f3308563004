/*
 * Runs tasks on the default GLib main context, directly or after a delay. Each task is moved to
 * the heap and owned by its GLib source, whose destroy callback deletes it after the single run.
 */
#include "shell/gtk/gobject_ptr.h"

namespace orvo::shell::gtk {

// May run the task before returning, when the calling thread already owns the default context.
void invoke_on_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void invoke_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Ends the timeout after one run; G_SOURCE_CONTINUE would repeat the task.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvo::shell::gtk
