/*
 * Mirrors the server's nodes and links in two maps and follows the name of the default video
 * source. The server's announcements fill and empty the maps from the loop's thread. The default
 * takes a further step: the metadata object is bound when it is announced, and its properties
 * arrive through a listener of its own afterwards. Readers get copies, which stay usable after the
 * loop is unlocked.
 */
#include "platform/pipewire/pipewire_registry.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kavlin::pipewire {

namespace {

constexpr const char* kDefaultVideoSourceKey = "default.video.source";

// A missing dictionary or key reads as empty text, which the number parsers below turn into 0.
std::string property(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// The "name" of a value such as {"name":"v4l2_input.pci-0000_00_14.0"}.
std::optional<std::string> nameInJson(const char* value) {
    if (!value) return std::nullopt;
    spa_json outer, object;
    spa_json_init(&outer, value, std::strlen(value));
    // A value that is not an object, such as a bare string, yields no name.
    if (spa_json_enter_object(&outer, &object) <= 0) return std::nullopt;
    char key[64];
    // Keys and values alternate here. A key too long for the buffer ends the search like the end
    // of the object does.
    while (spa_json_get_string(&object, key, sizeof key) > 0) {
        char text[1024];
        if (std::strcmp(key, "name") == 0) {
            if (spa_json_get_string(&object, text, sizeof text) <= 0) return std::nullopt;
            return std::string(text);
        }
        const char* skipped;
        // Steps over the value of any other key, a nested object counting as one value. For
        // {"id":5,"name":"cam"} it passes the 5, and the next key read is "name".
        if (spa_json_next(&object, &skipped) <= 0) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Lives on the heap at a fixed address because PipeWire links the hooks into its own lists.
struct PipeWireRegistry::Hooks {
    pw_registry* registry = nullptr;
    spa_hook registryHook{};
    pw_metadata* metadata = nullptr;
    spa_hook metadataHook{};
};

struct RegistryEvents {
    static void global(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
        auto& registry = *static_cast<PipeWireRegistry*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            NodeInfo node;
            node.id = id;
            node.serial = std::strtoull(property(props, PW_KEY_OBJECT_SERIAL).c_str(), nullptr, 10);
            node.name = property(props, PW_KEY_NODE_NAME);
            node.description = property(props, PW_KEY_NODE_DESCRIPTION);
            // The description is what users see, so an empty one falls back to the nick and then
            // to the node's name.
            if (node.description.empty()) node.description = property(props, PW_KEY_NODE_NICK);
            if (node.description.empty()) node.description = node.name;
            node.mediaClass = property(props, PW_KEY_MEDIA_CLASS);
            // Assigned and not inserted, so a node that takes over a used id replaces the old
            // entry.
            registry.nodes_[id] = node;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            LinkInfo link;
            link.outputNode =
                static_cast<uint32_t>(std::strtoul(property(props, PW_KEY_LINK_OUTPUT_NODE).c_str(), nullptr, 10));
            link.inputNode =
                static_cast<uint32_t>(std::strtoul(property(props, PW_KEY_LINK_INPUT_NODE).c_str(), nullptr, 10));
            registry.links_[id] = link;
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 &&
                   property(props, PW_KEY_METADATA_NAME) == "default" && !registry.hooks_->metadata) {
            // Only the first metadata object named "default" is bound, as there is one hook for
            // it. Binding makes the server send the properties already set, so the default is
            // learned even if it was chosen long before.
            registry.hooks_->metadata = static_cast<pw_metadata*>(
                pw_registry_bind(registry.hooks_->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (registry.hooks_->metadata)
                pw_metadata_add_listener(registry.hooks_->metadata, &registry.hooks_->metadataHook, &metadataEvents(),
                                         &registry);
        }
    }

    static void globalRemove(void* data, uint32_t id) {
        auto& registry = *static_cast<PipeWireRegistry*>(data);
        // A removal gives an id without its type. Ids are shared by all kinds of objects, so both
        // maps are tried, and erasing an absent id does nothing.
        registry.nodes_.erase(id);
        registry.links_.erase(id);
    }

    static int metadataProperty(void* data, uint32_t subject, const char* key, const char*, const char* value) {
        auto& registry = *static_cast<PipeWireRegistry*>(data);
        // Defaults of the whole session are set on the core's id; entries about other objects are
        // of no interest here.
        if (subject != PW_ID_CORE) return 0;
        // A null key clears every entry.
        if (!key || std::strcmp(key, kDefaultVideoSourceKey) == 0) registry.defaultVideoSource_ = nameInJson(value);
        return 0;
    }

    static const pw_registry_events& registryEvents() {
        // Built once and kept for the life of the process, as the listener holds on to its
        // address.
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = global;
            e.global_remove = globalRemove;
            return e;
        }();
        return events;
    }

    static const pw_metadata_events& metadataEvents() {
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = metadataProperty;
            return e;
        }();
        return events;
    }
};

PipeWireRegistry::PipeWireRegistry(std::shared_ptr<PipeWireConnection> connection)
    : connection_(std::move(connection)), hooks_(std::make_unique<Hooks>()) {
    // The caller's lock keeps announcements from being handled before the listener is in place.
    // Without a registry the maps simply stay empty.
    hooks_->registry = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
    if (hooks_->registry)
        pw_registry_add_listener(hooks_->registry, &hooks_->registryHook, &RegistryEvents::registryEvents(), this);
}

PipeWireRegistry::~PipeWireRegistry() {
    // Holds off the loop's thread while the listeners go. The lock ends with this body, before
    // connection_ is released, so the connection can stop its thread if this was its last owner.
    PipeWireConnection::Lock lock(*connection_);
    if (hooks_->metadata) {
        // The hook leaves the list before the proxy that holds the list is destroyed.
        spa_hook_remove(&hooks_->metadataHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(hooks_->metadata));
    }
    if (hooks_->registry) {
        spa_hook_remove(&hooks_->registryHook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(hooks_->registry));
    }
}

std::vector<NodeInfo> PipeWireRegistry::nodes(const std::string& mediaClass) const {
    std::vector<NodeInfo> found;
    for (const auto& [id, node] : nodes_)
        if (node.mediaClass == mediaClass) found.push_back(node);
    // The map runs by id, and ids are reused, so they say nothing about age. With id 40 at serial
    // 90 and id 55 at serial 60, node 55 comes first.
    std::sort(found.begin(), found.end(), [](const NodeInfo& a, const NodeInfo& b) { return a.serial < b.serial; });
    return found;
}

std::optional<NodeInfo> PipeWireRegistry::node(uint32_t id) const {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) return std::nullopt;
    return found->second;
}

std::vector<LinkInfo> PipeWireRegistry::links() const {
    std::vector<LinkInfo> all;
    for (const auto& [id, link] : links_) all.push_back(link);
    return all;
}

std::optional<std::string> PipeWireRegistry::defaultVideoSource() const { return defaultVideoSource_; }

}  // namespace kavlin::pipewire
