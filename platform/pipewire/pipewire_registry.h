// What a PipeWire server holds, as far as video capture cares: its nodes, the
// links between them and the session's default video source, kept current
// from the server's announcements. Read with the connection's loop locked.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipewire/pipewire_connection.h"

namespace kavlin::pipewire {

struct NodeInfo {
    uint32_t id = 0;
    uint64_t serial = 0;  // never reused, unlike the id
    std::string name;
    std::string description;
    std::string mediaClass;
};

struct LinkInfo {
    uint32_t outputNode = 0;
    uint32_t inputNode = 0;
};

class PipeWireRegistry {
public:
    // With the loop locked; the registry is complete after a round trip.
    explicit PipeWireRegistry(std::shared_ptr<PipeWireConnection> connection);
    ~PipeWireRegistry();

    PipeWireRegistry(const PipeWireRegistry&) = delete;
    PipeWireRegistry& operator=(const PipeWireRegistry&) = delete;

    // Nodes of one media class, oldest first.
    std::vector<NodeInfo> nodes(const std::string& mediaClass) const;
    std::optional<NodeInfo> node(uint32_t id) const;
    std::vector<LinkInfo> links() const;
    // The node name the session manager keeps as the default video source.
    std::optional<std::string> defaultVideoSource() const;

private:
    friend struct RegistryEvents;
    std::shared_ptr<PipeWireConnection> connection_;
    struct Hooks;
    std::unique_ptr<Hooks> hooks_;
    std::map<uint32_t, NodeInfo> nodes_;
    std::map<uint32_t, LinkInfo> links_;
    std::optional<std::string> defaultVideoSource_;
};

}  // namespace kavlin::pipewire
