/*
 * Gathers the server's answers in one Query on the stack of listSources(), which the two callbacks
 * fill while it waits. Each callback wakes the waiter once its own answer is complete.
 */
#include "platform/pulse/pulse_sources.h"

namespace kavlin::pulse {

namespace {

struct Query {
    ServerQuestions* connection;
    SourceListing listing;
};

// Called once per source, then once more with a nonzero eol and no info, on the end of the list or
// an error. The strings belong to the library and last only for the call, so they are copied.
void sourceListed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (eol || !info) {
        query->connection->wake();
        return;
    }
    query->listing.sources.push_back(Source{info->name ? info->name : "", info->description ? info->description : "",
                                            info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec,
                                            info->channel_map});
}

void serverDescribed(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (info && info->default_source_name && *info->default_source_name)
        query->listing.defaultSource = info->default_source_name;
    query->connection->wake();
}

}  // namespace

SourceListing listSources(ServerQuestions& connection, bool withDefault) {
    Query query{&connection, {}};
    pa_operation* server =
        withDefault ? pa_context_get_server_info(connection.context(), serverDescribed, &query) : nullptr;
    pa_operation* sources = pa_context_get_source_info_list(connection.context(), sourceListed, &query);
    bool described = !withDefault || connection.await(server);
    // Awaited even if the first question failed, because its callback still holds the address of
    // the local query.
    bool listed = connection.await(sources);
    if (!described || !listed) {
        int code = pa_context_errno(connection.context());
        SourceListing failed;
        failed.error = Error{kPulseErrorDomain, code,
                             std::string("The sound server did not list its sources: ") + pa_strerror(code)};
        return failed;
    }
    // A member of a local is not moved implicitly; without std::move the whole list would be
    // copied.
    return std::move(query.listing);
}

}  // namespace kavlin::pulse
