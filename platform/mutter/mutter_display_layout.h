// The monitors of a GNOME session, from mutter's
// org.gnome.Mutter.DisplayConfig on the session bus, asked afresh each time.
#pragma once

#include <memory>

#include "contracts/desktop/display_layout.h"

typedef struct _GDBusConnection GDBusConnection;

namespace kavlin {

class MutterDisplayLayout final : public DisplayLayout {
public:
    // Null when mutter does not answer on the session bus.
    static std::unique_ptr<MutterDisplayLayout> connect();
    ~MutterDisplayLayout() override;
    MutterDisplayLayout(const MutterDisplayLayout&) = delete;
    MutterDisplayLayout& operator=(const MutterDisplayLayout&) = delete;

    std::vector<DisplayArea> displays() override;
    // See mutter::clientUnitPoints; 1 when mutter does not answer.
    double clientUnitPoints();

private:
    explicit MutterDisplayLayout(GDBusConnection* connection) : connection_(connection) {}

    GDBusConnection* connection_;
};

// The session's mutter; null when this is no GNOME session.
std::unique_ptr<DisplayLayout> mutterSessionDisplayLayout();

}  // namespace kavlin
