// The recorder's client of org.kavlin.Clicks against a stand-in for the
// compositor's part, served from this process on the session bus of the
// test services.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/compositor_clicks/clicks_interface.h"
#include "platform/compositor_clicks/compositor_clicks.h"
#include "platform/glib/own_session_bus.h"

namespace kavlin {
namespace {

using compositor_clicks::ButtonChange;

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.kavlin.Clicks">
    <method name="Watch"><arg type="u" name="version" direction="out"/></method>
    <method name="Unwatch"/>
    <signal name="Button">
      <arg type="u" name="button"/><arg type="b" name="pressed"/>
      <arg type="d" name="x"/><arg type="d" name="y"/><arg type="t" name="time"/>
    </signal>
  </interface>
</node>)";

GDBusConnection* newConnection() {
    GDBusConnection* connection = glib::connectOwnSessionBus();
    EXPECT_TRUE(connection) << "no session bus";
    return connection;
}

// Serves the interface on a connection and a thread of its own: records who
// watches and unwatches, and sends Button signals to whom it is told.
class ClicksStandIn {
public:
    explicit ClicksStandIn(bool ownName = true) : connection_(newConnection()), context_(g_main_context_new()) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{&ClicksStandIn::onCall, nullptr, nullptr, {}};
        g_main_context_push_thread_default(context_);
        registration_ = g_dbus_connection_register_object(connection_, compositor_clicks::kObjectPath,
                                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        g_dbus_node_info_unref(node);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            while (!stopping_) g_main_context_iteration(context_, TRUE);
            g_main_context_pop_thread_default(context_);
        });
        if (ownName) takeName();
    }
    ~ClicksStandIn() {
        g_dbus_connection_unregister_object(connection_, registration_);
        stopping_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_main_context_unref(context_);
    }

    // As GNOME Shell does when it turns its extensions off and on again.
    void takeName() { busCall("RequestName", g_variant_new("(su)", compositor_clicks::kBusName, 4u), "(u)"); }
    void releaseName() { busCall("ReleaseName", g_variant_new("(s)", compositor_clicks::kBusName), "(u)"); }
    // Once the bus answers, it has passed on everything sent before.
    void roundTrip() { busCall("GetId", nullptr, "(s)"); }

    void send(const std::string& destination, uint32_t button, bool pressed, double x, double y,
              uint64_t microseconds) {
        sendFrom(connection_, destination, button, pressed, x, y, microseconds);
    }
    static void sendFrom(GDBusConnection* connection, const std::string& destination, uint32_t button, bool pressed,
                         double x, double y, uint64_t microseconds) {
        ASSERT_TRUE(g_dbus_connection_emit_signal(
            connection, destination.c_str(), compositor_clicks::kObjectPath, compositor_clicks::kInterface,
            compositor_clicks::kButton, g_variant_new("(ubddt)", button, pressed, x, y, microseconds), nullptr));
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

    // The unique name of the caller of the `count`th Watch, once it came.
    std::string waitForWatcher(size_t count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return watchers_.size() >= count; });
        return watchers_.size() >= count ? watchers_[count - 1] : "";
    }
    bool waitForUnwatch(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& unwatched : unwatched_)
                if (unwatched == name) return true;
            return false;
        });
    }

private:
    void busCall(const char* method, GVariant* parameters, const char* reply) {
        GVariant* answer =
            g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(reply),
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        EXPECT_TRUE(answer) << method << " was not answered";
        if (answer) g_variant_unref(answer);
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<ClicksStandIn*>(data);
        std::lock_guard lock(self->mutex_);
        if (std::string(method) == compositor_clicks::kWatch) {
            self->watchers_.push_back(sender);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", compositor_clicks::kVersion));
        } else {
            self->unwatched_.push_back(sender);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        self->changed_.notify_all();
    }

    GDBusConnection* const connection_;
    GMainContext* const context_;
    guint registration_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> watchers_;
    std::vector<std::string> unwatched_;
};

struct Changes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ButtonChange> all;

    compositor_clicks::Handler handler() {
        return [this](const ButtonChange& change) {
            std::lock_guard lock(mutex);
            all.push_back(change);
            changed.notify_all();
        };
    }
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return all.size() >= count; });
    }
    std::vector<ButtonChange> taken() {
        std::lock_guard lock(mutex);
        return all;
    }
};

TEST(CompositorClicksTest, NoOneServingTheInterfaceGivesNoWatch) {
    Changes changes;
    EXPECT_FALSE(compositor_clicks::watchBusClicks(changes.handler()));
    // A name on the bus without the object is no answer either.
    ClicksStandIn nameOnly(false);
    EXPECT_FALSE(compositor_clicks::watchBusClicks(changes.handler()));
}

// X button numbers become the recorder's (the further buttons after the
// middle one), the wheel is left out, and place and time are kept exactly.
TEST(CompositorClicksTest, ButtonsBecomeTheRecordersWithTheirPlaceAndTime) {
    ClicksStandIn compositor;
    Changes changes;
    std::unique_ptr<compositor_clicks::Watch> watch = compositor_clicks::watchBusClicks(changes.handler());
    ASSERT_TRUE(watch) << "the stand-in did not answer Watch";
    std::string watcher = compositor.waitForWatcher();
    ASSERT_FALSE(watcher.empty());

    struct Case {
        uint32_t xButton;
        bool pressed;
        int64_t expected;  // -1: not delivered
    };
    const Case cases[] = {{1, true, 0}, {1, false, 0}, {3, true, 1}, {2, true, 2}, {4, true, -1},
                          {5, false, -1}, {6, true, -1}, {7, true, -1}, {8, true, 3}, {9, false, 4}};
    std::vector<Case> delivered;
    uint64_t moment = 1234567890123;
    for (const Case& c : cases) {
        compositor.send(watcher, c.xButton, c.pressed, 100.25 + c.xButton, 200.5, moment + c.xButton);
        if (c.expected >= 0) delivered.push_back(c);
    }
    ASSERT_TRUE(changes.waitFor(delivered.size()));
    // The last signal sent is delivered: nothing after it is on its way.
    std::vector<ButtonChange> got = changes.taken();
    ASSERT_EQ(got.size(), delivered.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("X button " + std::to_string(delivered[i].xButton));
        EXPECT_EQ(got[i].button, delivered[i].expected);
        EXPECT_EQ(got[i].pressed, delivered[i].pressed);
        EXPECT_EQ(got[i].location, (Point{100.25 + delivered[i].xButton, 200.5}));
        EXPECT_EQ(got[i].microseconds, static_cast<int64_t>(moment + delivered[i].xButton));
    }
}

// Only the owner that was asked is heard: another client that sends the
// watcher a Button signal is not.
TEST(CompositorClicksTest, ButtonSignalsOfAnyoneButTheOwnerAreIgnored) {
    ClicksStandIn compositor;
    Changes changes;
    std::unique_ptr<compositor_clicks::Watch> watch = compositor_clicks::watchBusClicks(changes.handler());
    ASSERT_TRUE(watch);
    std::string watcher = compositor.waitForWatcher();
    ClicksStandIn other(false);
    other.send(watcher, 1, true, 1, 1, 1);
    // The owner's signal comes after the other's.
    other.roundTrip();
    compositor.send(watcher, 3, true, 2, 2, 2);
    ASSERT_TRUE(changes.waitFor(1));
    std::vector<ButtonChange> got = changes.taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].button, kRightButton);
}

// A part that owns its name anew (GNOME Shell turns extensions off while the
// screen is locked), or another that takes it, knows no watcher: the watch
// asks again and hears the new owner alone.
TEST(CompositorClicksTest, AWatchAsksAgainWhenTheNameGetsAnOwnerAnew) {
    ClicksStandIn first;
    Changes changes;
    std::unique_ptr<compositor_clicks::Watch> watch = compositor_clicks::watchBusClicks(changes.handler());
    ASSERT_TRUE(watch);
    std::string watcher = first.waitForWatcher();
    first.releaseName();
    first.takeName();
    EXPECT_EQ(first.waitForWatcher(2), watcher) << "not asked again after the name came back";
    first.send(watcher, 1, true, 1, 1, 1);
    ASSERT_TRUE(changes.waitFor(1));

    first.releaseName();
    ClicksStandIn second;
    EXPECT_EQ(second.waitForWatcher(), watcher) << "the new owner was not asked";
    first.send(watcher, 3, true, 2, 2, 2);
    first.roundTrip();
    second.send(watcher, 8, true, 3, 3, 3);
    ASSERT_TRUE(changes.waitFor(2));
    std::vector<ButtonChange> got = changes.taken();
    ASSERT_EQ(got.size(), 2u) << "the old owner was heard";
    EXPECT_EQ(got[1].button, 3);
    EXPECT_EQ(got[1].location, (Point{3, 3}));
}

// The watch ends with an Unwatch, and nothing reaches the handler after.
TEST(CompositorClicksTest, AnEndedWatchUnwatchesAndHandsOnNothingMore) {
    ClicksStandIn compositor;
    auto changes = std::make_shared<Changes>();
    std::atomic<bool> ended{false};
    std::atomic<bool> calledAfterEnd{false};
    std::unique_ptr<compositor_clicks::Watch> watch =
        compositor_clicks::watchBusClicks([changes, &ended, &calledAfterEnd](const ButtonChange& change) {
            if (ended) calledAfterEnd = true;
            changes->handler()(change);
        });
    ASSERT_TRUE(watch);
    std::string watcher = compositor.waitForWatcher();
    compositor.send(watcher, 1, true, 5, 5, 5);
    ASSERT_TRUE(changes->waitFor(1));
    for (int i = 0; i < 50; ++i) compositor.send(watcher, 1, i % 2 == 0, 5, 5, 5);
    watch.reset();
    ended = true;
    EXPECT_TRUE(compositor.waitForUnwatch(watcher)) << "no Unwatch reached the compositor";
    compositor.send(watcher, 1, false, 5, 5, 5);
    EXPECT_FALSE(calledAfterEnd);
}

// Only GNOME and KDE have a part of this project in their compositor; where
// it does not answer, the person is told what to run.
TEST(CompositorClicksTest, TheDesktopDecidesWhetherToAskAndWhatToSay) {
    struct Desktop {
        std::string saved = std::getenv("XDG_CURRENT_DESKTOP") ? std::getenv("XDG_CURRENT_DESKTOP") : "";
        ~Desktop() { setenv("XDG_CURRENT_DESKTOP", saved.c_str(), 1); }
    } restored;
    struct Case {
        const char* desktop;
        const char* said;  // nullptr: nothing asked, nothing said
    };
    for (const Case& c : {Case{"sway", nullptr}, Case{"", nullptr}, Case{"ubuntu:GNOME", "gnome-extensions enable "},
                          Case{"GNOME", "gnome-extensions enable "}, Case{"KDE", "KWin effect"}}) {
        SCOPED_TRACE(c.desktop);
        setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        compositor_clicks::Answer answer = compositor_clicks::watchSessionClicks([](const ButtonChange&) {});
        EXPECT_FALSE(answer.watch);
        if (!c.said) {
            EXPECT_FALSE(answer.howToTurnOn);
            continue;
        }
        ASSERT_TRUE(answer.howToTurnOn);
        EXPECT_NE(answer.howToTurnOn->find(c.said), std::string::npos) << *answer.howToTurnOn;
        if (std::string(c.desktop).find("GNOME") != std::string::npos) {
            EXPECT_NE(answer.howToTurnOn->find(compositor_clicks::kGnomeExtensionUuid), std::string::npos);
        }
        EXPECT_EQ(answer.howToTurnOn->find('\n'), std::string::npos) << "not one line";
    }
    // Where the part answers, nothing needs saying.
    ClicksStandIn compositor;
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    compositor_clicks::Answer answer = compositor_clicks::watchSessionClicks([](const ButtonChange&) {});
    EXPECT_TRUE(answer.watch);
    EXPECT_FALSE(answer.howToTurnOn);
}

}  // namespace
}  // namespace kavlin
