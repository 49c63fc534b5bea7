// Loaded into xdg-desktop-portal-wlr for the headless Wayland tests only
// (LD_PRELOAD). Version 0.7 of that portal starts a cast only once the
// compositor has offered a DMA-BUF format for screen copies, which a
// compositor rendering with pixman never does. This library follows every
// shared-memory `buffer` event of a screen-copy frame with a `linux_dmabuf`
// event of the same size and format; the portal then proceeds and still
// copies through shared memory.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

struct wl_proxy;

namespace {

// The events of zwlr_screencopy_frame_v1, in protocol order.
struct FrameListener {
    void (*buffer)(void*, wl_proxy*, uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
    void (*flags)(void*, wl_proxy*, uint32_t);
    void (*ready)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t);
    void (*failed)(void*, wl_proxy*);
    void (*damage)(void*, wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void*, wl_proxy*, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void*, wl_proxy*);
};

struct Wrapped {
    const FrameListener* listener;
    void* data;
};

// wl_shm formats are DRM fourcc codes, except the two oldest.
uint32_t drmFormat(uint32_t shmFormat) {
    if (shmFormat == 0) return 0x34325241;  // AR24
    if (shmFormat == 1) return 0x34325258;  // XR24
    return shmFormat;
}

void onBuffer(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
    auto* wrapped = static_cast<Wrapped*>(data);
    wrapped->listener->buffer(wrapped->data, frame, format, width, height, stride);
    if (wrapped->listener->linux_dmabuf)
        wrapped->listener->linux_dmabuf(wrapped->data, frame, drmFormat(format), width, height);
}
void onFlags(void* data, wl_proxy* frame, uint32_t flags) {
    auto* wrapped = static_cast<Wrapped*>(data);
    wrapped->listener->flags(wrapped->data, frame, flags);
}
void onReady(void* data, wl_proxy* frame, uint32_t high, uint32_t low, uint32_t nanoseconds) {
    auto* wrapped = static_cast<Wrapped*>(data);
    wrapped->listener->ready(wrapped->data, frame, high, low, nanoseconds);
}
void onFailed(void* data, wl_proxy* frame) {
    auto* wrapped = static_cast<Wrapped*>(data);
    wrapped->listener->failed(wrapped->data, frame);
}
void onDamage(void* data, wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    auto* wrapped = static_cast<Wrapped*>(data);
    if (wrapped->listener->damage) wrapped->listener->damage(wrapped->data, frame, x, y, width, height);
}
void onLinuxDmabuf(void* data, wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height) {
    auto* wrapped = static_cast<Wrapped*>(data);
    if (wrapped->listener->linux_dmabuf) wrapped->listener->linux_dmabuf(wrapped->data, frame, format, width, height);
}
void onBufferDone(void* data, wl_proxy* frame) {
    auto* wrapped = static_cast<Wrapped*>(data);
    if (wrapped->listener->buffer_done) wrapped->listener->buffer_done(wrapped->data, frame);
}

const FrameListener kWrapper{onBuffer, onFlags, onReady, onFailed, onDamage, onLinuxDmabuf, onBufferDone};

}  // namespace

extern "C" int wl_proxy_add_listener(wl_proxy* proxy, void (**implementation)(void), void* data) {
    using AddListener = int (*)(wl_proxy*, void (**)(void), void*);
    using GetClass = const char* (*)(wl_proxy*);
    static auto next = reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    static auto getClass = reinterpret_cast<GetClass>(dlsym(RTLD_NEXT, "wl_proxy_get_class"));
    const char* name = getClass ? getClass(proxy) : nullptr;
    if (!name || std::strcmp(name, "zwlr_screencopy_frame_v1") != 0) return next(proxy, implementation, data);
    // One per frame, for the frame's lifetime; the portal makes one frame per
    // picture, so the few bytes are not worth tracking the frame's end.
    auto* wrapped = new Wrapped{reinterpret_cast<const FrameListener*>(implementation), data};
    return next(proxy, reinterpret_cast<void (**)(void)>(const_cast<FrameListener*>(&kWrapper)), wrapped);
}
