// Owning GLib references, released when they go out of scope: one set for
// every library of the GLib family (AT-SPI, GIO's D-Bus).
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
template <typename T>
using GMemoryRef = std::unique_ptr<T, GFree>;

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantRef = std::unique_ptr<GVariant, GVariantUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

struct GArrayFree {
    void operator()(GArray* array) const { g_array_free(array, TRUE); }
};
using GArrayRef = std::unique_ptr<GArray, GArrayFree>;

// An array of GObject references, as libatspi hands them out: each element is
// released with the array.
struct GObjectArrayFree {
    void operator()(GArray* array) const {
        for (guint i = 0; i < array->len; ++i) {
            g_object_unref(g_array_index(array, gpointer, i));
        }
        g_array_free(array, TRUE);
    }
};
using GObjectArrayRef = std::unique_ptr<GArray, GObjectArrayFree>;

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
