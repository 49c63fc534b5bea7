/*
 * Asks one PipeWire node which video formats it offers and waits for the answer.
 * enumerateVideoFormats() binds the node through a temporary registry, and onParam() gathers the
 * parsed offers while roundTrip() waits. The proxies are destroyed before it returns.
 */
#include "platform/pipewire/node_formats.h"

#include <pipewire/pipewire.h>

namespace kavlin::pipewire {

namespace {

constexpr double kAnswerSeconds = 2;

struct Enumeration {
    spa_hook hook{};
    std::vector<VideoFormatOffer> offers;
};

// Runs once per parameter, and one parameter may hold several offers; appending keeps the node's
// order.
void onParam(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
    if (id != SPA_PARAM_EnumFormat || !param) return;
    auto& enumeration = *static_cast<Enumeration*>(data);
    for (VideoFormatOffer& offer : parseVideoFormatOffers(param)) enumeration.offers.push_back(std::move(offer));
}

const pw_node_events kNodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.param = onParam;
    return events;
}();

}  // namespace

std::vector<VideoFormatOffer> enumerateVideoFormats(PipeWireConnection& connection, uint32_t nodeId) {
    pw_registry* registry = pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0);
    if (!registry) return {};
    auto* node = static_cast<pw_node*>(pw_registry_bind(registry, nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    Enumeration enumeration;
    if (node) {
        pw_node_add_listener(node, &enumeration.hook, &kNodeEvents, &enumeration);
        pw_node_enum_params(node, 0, SPA_PARAM_EnumFormat, 0, UINT32_MAX, nullptr);
        // The request only queues; its answers arrive during this round trip. If it fails, a
        // partial list is dropped.
        if (!connection.roundTrip(kAnswerSeconds)) enumeration.offers.clear();
        // The hook lies in the local `enumeration`, so it is unlinked before that goes.
        spa_hook_remove(&enumeration.hook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(node));
    }
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    return enumeration.offers;
}

}  // namespace kavlin::pipewire
