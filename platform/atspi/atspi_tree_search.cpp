#include "platform/atspi/atspi_tree_search.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "platform/glib/glib_ownership.h"

namespace kavlin {

namespace {

// Toolkits round a pop-up's content to whole pixels inside a border.
constexpr double popUpSlack = 2;

// What an element in a pop-up may be: the menus and lists that pop up, and
// the window a toolkit may wrap around them.
constexpr std::array<AtspiRole, 8> popUpRoles = {
    ATSPI_ROLE_MENU, ATSPI_ROLE_POPUP_MENU, ATSPI_ROLE_LIST,       ATSPI_ROLE_LIST_BOX,
    ATSPI_ROLE_TREE, ATSPI_ROLE_TABLE,      ATSPI_ROLE_TREE_TABLE, ATSPI_ROLE_WINDOW,
};
// How many of them one search looks at.
constexpr int popUpCandidatesLimit = 64;

// An element's extents as read: `answered` is false when the application
// did not answer, which ends any search through it.
struct Extents {
    std::optional<Rect> rect;
    bool answered = true;
};

Extents readExtents(AtspiAccessible* accessible) {
    GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component) {
        return {};
    }
    GErrorSlot error;
    GMemoryRef<AtspiRect> rect(atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.place()));
    if (error.failed() || !rect) {
        return {std::nullopt, false};
    }
    const Rect extents{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
                       static_cast<double>(rect->height)};
    return {extents, true};
}

bool contains(const Rect& rect, int x, int y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.width > 0 && inner.height > 0 && inner.x >= outer.x - popUpSlack && inner.y >= outer.y - popUpSlack &&
           inner.x + inner.width <= outer.x + outer.width + popUpSlack &&
           inner.y + inner.height <= outer.y + outer.height + popUpSlack;
}

// Asked with each element found and its states; true ends the search with
// that element. `answered` is set to false when the application stopped
// answering.
using Visit = std::function<bool(AtspiAccessible* accessible, AtspiStateSet* states, bool& answered)>;

// The children of `parent`, appended to `queue`; false when the application
// does not answer.
bool appendChildren(AtspiAccessible* parent, std::deque<GObjectRef<AtspiAccessible>>& queue) {
    GErrorSlot countError;
    const int count = atspi_accessible_get_child_count(parent, countError.place());
    if (countError.failed()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        GErrorSlot childError;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, i, childError.place());
        if (childError.failed()) {
            return false;
        }
        if (child) {
            queue.emplace_back(child);
        }
    }
    return true;
}

// Breadth first under `root`, children before grandchildren, at most
// walkedElementsLimit elements. Only elements in the state `shown` are
// visited and entered: nothing hidden holds what the user sees or types
// into. The element `visit` accepted (a new reference), or null.
AtspiAccessible* walk(AtspiAccessible* root, bool subtree, const Visit& visit,
                      AtspiStateType shown = ATSPI_STATE_SHOWING) {
    std::deque<GObjectRef<AtspiAccessible>> queue;
    if (!appendChildren(root, queue)) {
        return nullptr;
    }
    for (int visited = 0; !queue.empty() && visited < walkedElementsLimit; ++visited) {
        GObjectRef<AtspiAccessible> current = std::move(queue.front());
        queue.pop_front();
        GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(current.get()));
        if (!states || !atspi_state_set_contains(states.get(), shown)) {
            continue;
        }
        bool answered = true;
        if (visit(current.get(), states.get(), answered)) {
            return current.release();
        }
        if (!answered || (subtree && !appendChildren(current.get(), queue))) {
            return nullptr;
        }
    }
    return nullptr;
}

// The elements under `root` that match `rule`, in tree order, through the
// Collection interface. Nothing when the application has none or does not
// answer.
std::optional<std::vector<GObjectRef<AtspiAccessible>>> collectionMatches(AtspiAccessible* root, AtspiMatchRule* rule,
                                                                          int count, bool subtree) {
    GObjectRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
    if (!collection) {
        return std::nullopt;
    }
    GErrorSlot error;
    GObjectArrayRef matches(atspi_collection_get_matches(collection.get(), rule, ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                         count, subtree, error.place()));
    std::vector<GObjectRef<AtspiAccessible>> found;
    if (!matches) {
        return found;
    }
    for (guint i = 0; i < matches->len; ++i) {
        found.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches.get(), gpointer, i))));
    }
    return found;
}

bool offersCollection(AtspiAccessible* accessible) {
    GObjectRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(accessible));
    return collection != nullptr;
}

// Whether `candidate` shows in the pop-up at (x, y); `start` becomes where
// the hit test goes on from.
bool showsInPopUp(AtspiAccessible* candidate, const Rect& bounds, int x, int y, GObjectRef<AtspiAccessible>& start,
                  bool& answered) {
    const Extents extents = readExtents(candidate);
    if (!extents.answered) {
        answered = false;
        return false;
    }
    // A menu or list that fills the pop-up; one that fills only a corner of
    // it is a widget beneath that happens to lie there.
    if (extents.rect && inside(*extents.rect, bounds) && contains(*extents.rect, x, y) &&
        extents.rect->width * extents.rect->height * 2 >= bounds.width * bounds.height) {
        start.reset(static_cast<AtspiAccessible*>(g_object_ref(candidate)));
        return true;
    }
    // A menu whose items lie in the pop-up while it sits in a menu bar.
    GErrorSlot roleError;
    const AtspiRole role = atspi_accessible_get_role(candidate, roleError.place());
    if (roleError.failed()) {
        answered = false;
        return false;
    }
    if (role != ATSPI_ROLE_MENU && role != ATSPI_ROLE_POPUP_MENU) {
        return false;
    }
    GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(candidate));
    if (!component) {
        return false;
    }
    GErrorSlot hitError;
    GObjectRef<AtspiAccessible> item(
        atspi_component_get_accessible_at_point(component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, hitError.place()));
    if (hitError.failed()) {
        answered = false;
        return false;
    }
    if (!item || item.get() == candidate) {
        return false;
    }
    const Extents itemExtents = readExtents(item.get());
    if (!itemExtents.answered) {
        answered = false;
        return false;
    }
    if (!itemExtents.rect || !inside(*itemExtents.rect, bounds) || !contains(*itemExtents.rect, x, y)) {
        return false;
    }
    start = std::move(item);
    return true;
}

}  // namespace

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

AtspiAccessible* firstInState(AtspiAccessible* root, AtspiStateType state, bool subtree, AtspiStateType shown) {
    if (!offersCollection(root)) {
        return walk(
            root, subtree,
            [state](AtspiAccessible*, AtspiStateSet* states, bool&) {
                return atspi_state_set_contains(states, state) != FALSE;
            },
            shown);
    }
    GObjectRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), state);
    GObjectRef<AtspiMatchRule> rule(
        atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                             ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    auto matches = collectionMatches(root, rule.get(), 1, subtree);
    if (!matches || matches->empty()) {
        return nullptr;
    }
    return matches->front().release();
}

AtspiAccessible* popUpContent(AtspiAccessible* root, const Rect& bounds, int x, int y) {
    GObjectRef<AtspiAccessible> start;
    if (!offersCollection(root)) {
        // The hit test goes on from `start`; the candidate the walk hands
        // back is only released.
        GObjectRef<AtspiAccessible> candidate(
            walk(root, true, [&](AtspiAccessible* accessible, AtspiStateSet*, bool& answered) {
                GErrorSlot roleError;
                const AtspiRole role = atspi_accessible_get_role(accessible, roleError.place());
                if (roleError.failed()) {
                    answered = false;
                    return false;
                }
                return std::find(popUpRoles.begin(), popUpRoles.end(), role) != popUpRoles.end() &&
                       showsInPopUp(accessible, bounds, x, y, start, answered);
            }));
        return start.release();
    }
    GObjectRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_SHOWING);
    GArrayRef roles(g_array_new(FALSE, FALSE, sizeof(AtspiRole)));
    g_array_append_vals(roles.get(), popUpRoles.data(), popUpRoles.size());
    GObjectRef<AtspiMatchRule> rule(
        atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles.get(),
                             ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    auto candidates = collectionMatches(root, rule.get(), popUpCandidatesLimit, true);
    if (!candidates) {
        return nullptr;
    }
    for (const auto& candidate : *candidates) {
        bool answered = true;
        if (showsInPopUp(candidate.get(), bounds, x, y, start, answered)) {
            return start.release();
        }
        if (!answered) {
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace kavlin
