#pragma once
// Ownership of GLib objects by std::unique_ptr.

#include <chrono>
#include <functional>
#include <memory>

#include <glib-object.h>

namespace orvo::shell::gtk {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

// Runs `task` on the thread of the default main context (the UI thread).
void invoke_on_main(std::function<void()> task);

// Runs `task` on the UI thread once `delay` has passed.
void invoke_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace orvo::shell::gtk
