#include "platform/pulse/pulse_sources.h"

namespace kavlin::pulse {

namespace {

struct SourceQuery {
    PulseConnection* connection;
    std::vector<Source> sources;
};

struct ServerQuery {
    PulseConnection* connection;
    std::optional<std::string> defaultSource;
};

}  // namespace

std::vector<Source> listSources(PulseConnection& connection) {
    SourceQuery query{&connection, {}};
    pa_operation* operation = pa_context_get_source_info_list(
        connection.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            auto* query = static_cast<SourceQuery*>(userdata);
            if (eol || !info) {
                query->connection->wake();
                return;
            }
            query->sources.push_back(Source{info->name ? info->name : "",
                                            info->description ? info->description : "",
                                            info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec,
                                            info->channel_map});
        },
        &query);
    if (!connection.await(operation)) return {};
    return std::move(query.sources);
}

std::optional<std::string> defaultSourceName(PulseConnection& connection) {
    ServerQuery query{&connection, std::nullopt};
    pa_operation* operation = pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* query = static_cast<ServerQuery*>(userdata);
            if (info && info->default_source_name && *info->default_source_name)
                query->defaultSource = info->default_source_name;
            query->connection->wake();
        },
        &query);
    if (!connection.await(operation)) return std::nullopt;
    return query.defaultSource;
}

}  // namespace kavlin::pulse
