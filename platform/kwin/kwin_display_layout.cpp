#include "platform/kwin/kwin_display_layout.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <utility>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "platform/kwin/kwin_outputs.h"

namespace kavlin {

namespace {

// The version whose events the listeners below handle.
constexpr uint32_t kOutputDeviceVersion = 2;

struct Mode {
    kde_output_device_mode_v2* proxy = nullptr;
    int width = 0;
    int height = 0;
};

struct Device {
    kde_output_device_v2* proxy = nullptr;
    kwin::OutputDevice output;
    std::list<Mode> modes;
    // The mode's size may come after it is made current: it is read at the end.
    kde_output_device_mode_v2* current = nullptr;
};

struct Devices {
    std::list<Device> devices;
};

void modeSize(void* data, kde_output_device_mode_v2*, int32_t width, int32_t height) {
    static_cast<Mode*>(data)->width = width;
    static_cast<Mode*>(data)->height = height;
}
void modeRefresh(void*, kde_output_device_mode_v2*, int32_t) {}
void modePreferred(void*, kde_output_device_mode_v2*) {}
void modeRemoved(void*, kde_output_device_mode_v2*) {}

const kde_output_device_mode_v2_listener kModeListener = {
    .size = modeSize, .refresh = modeRefresh, .preferred = modePreferred, .removed = modeRemoved};

Device& device(void* data) { return *static_cast<Device*>(data); }

void geometry(void* data, kde_output_device_v2*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
              const char*, int32_t transform) {
    device(data).output.x = x;
    device(data).output.y = y;
    device(data).output.transform = transform;
}
void currentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) { device(data).current = mode; }
void mode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    Mode& added = device(data).modes.emplace_back();
    added.proxy = proxy;
    kde_output_device_mode_v2_add_listener(proxy, &kModeListener, &added);
}
void done(void*, kde_output_device_v2*) {}
void scale(void* data, kde_output_device_v2*, wl_fixed_t factor) {
    device(data).output.scale = wl_fixed_to_double(factor);
}
void edid(void*, kde_output_device_v2*, const char*) {}
void enabled(void* data, kde_output_device_v2*, int32_t on) { device(data).output.enabled = on != 0; }
void uuid(void*, kde_output_device_v2*, const char*) {}
void serialNumber(void*, kde_output_device_v2*, const char*) {}
void eisaId(void*, kde_output_device_v2*, const char*) {}
void capabilities(void*, kde_output_device_v2*, uint32_t) {}
void overscan(void*, kde_output_device_v2*, uint32_t) {}
void vrrPolicy(void*, kde_output_device_v2*, uint32_t) {}
void rgbRange(void*, kde_output_device_v2*, uint32_t) {}
void name(void* data, kde_output_device_v2*, const char* text) { device(data).output.name = text ? text : ""; }

const kde_output_device_v2_listener kDeviceListener = {
    .geometry = geometry,
    .current_mode = currentMode,
    .mode = mode,
    .done = done,
    .scale = scale,
    .edid = edid,
    .enabled = enabled,
    .uuid = uuid,
    .serial_number = serialNumber,
    .eisa_id = eisaId,
    .capabilities = capabilities,
    .overscan = overscan,
    .vrr_policy = vrrPolicy,
    .rgb_range = rgbRange,
    .name = name};

void global(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    if (std::strcmp(interface, kde_output_device_v2_interface.name) != 0) return;
    Device& added = static_cast<Devices*>(data)->devices.emplace_back();
    added.proxy = static_cast<kde_output_device_v2*>(wl_registry_bind(
        registry, id, &kde_output_device_v2_interface, std::min(version, kOutputDeviceVersion)));
    kde_output_device_v2_add_listener(added.proxy, &kDeviceListener, &added);
}
void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {.global = global, .global_remove = globalRemove};

// The output devices at the display, each once it has told its state;
// nothing when the display does not answer or offers none.
std::optional<std::vector<kwin::OutputDevice>> askOutputDevices(const std::string& waylandDisplay) {
    wl_display* display = wl_display_connect(waylandDisplay.c_str());
    if (!display) return std::nullopt;
    Devices devices;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &devices);
    // The first round trip announces the globals, the second their state.
    bool answered = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
    std::vector<kwin::OutputDevice> outputs;
    for (Device& entry : devices.devices) {
        for (const Mode& mode : entry.modes)
            if (mode.proxy == entry.current) {
                entry.output.modeWidth = mode.width;
                entry.output.modeHeight = mode.height;
            }
        outputs.push_back(entry.output);
        for (const Mode& mode : entry.modes) kde_output_device_mode_v2_destroy(mode.proxy);
        kde_output_device_v2_destroy(entry.proxy);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered || outputs.empty()) return std::nullopt;
    return outputs;
}

}  // namespace

std::unique_ptr<KWinDisplayLayout> KWinDisplayLayout::connect(const std::string& waylandDisplay) {
    if (!askOutputDevices(waylandDisplay)) return nullptr;
    return std::unique_ptr<KWinDisplayLayout>(new KWinDisplayLayout(waylandDisplay));
}

std::vector<DisplayArea> KWinDisplayLayout::displays() {
    std::optional<std::vector<kwin::OutputDevice>> outputs = askOutputDevices(waylandDisplay_);
    if (!outputs) return {};
    return kwin::outputAreas(*outputs);
}

std::unique_ptr<DisplayLayout> kwinSessionDisplayLayout() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return nullptr;
    return KWinDisplayLayout::connect(display);
}

}  // namespace kavlin
