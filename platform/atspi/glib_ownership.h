// Owning GLib references, released when they go out of scope.
#pragma once

#include <memory>

#include <glib-object.h>

namespace kavlin {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharsRef = std::unique_ptr<gchar, GFree>;

// The GError place of one GLib call: `failed()` after the call tells whether
// it set an error.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() {
        if (error_) {
            g_error_free(error_);
        }
    }
    GError** place() { return &error_; }
    bool failed() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

}  // namespace kavlin
