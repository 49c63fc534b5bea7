"""The clicks effect (compositor/kwin) in a headless KDE Plasma session
(KWin's virtual backend), as a program of the session uses it over the
session bus: presses and releases sent through KWin's fake input, over a
native Wayland window (GTK 4), over an X client (GTK 3 through Xwayland)
and over the empty desktop, reach the program that watches, each signal
addressed to it alone, and nothing is sent to a program that left the bus
or stopped watching. The bus's monitoring shows every Button signal, to
whomever it was sent."""
import unittest

from clicks_bus import ClicksClient, ClicksMonitor, Watcher, connect, dispatch_arrived, name_has_owner, wait_until
from gi.repository import GLib
from gtk4_test_app import TITLE as WAYLAND_TITLE
from gtk4_test_app import Gtk4Application
from kde_session import (EXTRA_BUTTON, LEFT_BUTTON, MIDDLE_BUTTON, RIGHT_BUTTON, SIDE_BUTTON, USER, KdeSession,
                         KWinPointer)

X_TITLE = "clicked"


def inside(window, avoiding):
    """A point well inside `window`'s client area, outside the frame of the
    window `avoiding`, so that a press there is over `window` whichever of
    the two is on top."""
    area = window["client"]
    other = avoiding
    for fx in (0.25, 0.5, 0.75):
        for fy in (0.25, 0.5, 0.75):
            x, y = int(area["x"] + area["width"] * fx), int(area["y"] + area["height"] * fy)
            if not (other["x"] <= x < other["x"] + other["width"] and other["y"] <= y < other["y"] + other["height"]):
                return x, y
    raise AssertionError(f"no point of {window} lies outside {avoiding}")


class KdeClicksTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.session = KdeSession().start()
        try:
            cls.address = cls.session.env["DBUS_SESSION_BUS_ADDRESS"]
            cls.wayland_app = Gtk4Application(dict(cls.session.env, GDK_BACKEND="wayland"), prefix=USER, timeout=60)
            cls.session.start_client([*USER, "/usr/bin/python3", str(cls.session.dir / "moving_window.py"),
                                      "--title", X_TITLE, "--geometry", "400x300+820+380", "--still", "0,0,1"],
                                     env=cls.session.x_client_env())
            wayland_window = cls.session.window(WAYLAND_TITLE)
            x_window = cls.session.window(X_TITLE)
            cls.over_wayland = inside(wayland_window, avoiding=x_window)
            cls.over_x = inside(x_window, avoiding=wayland_window)
            cls.pointer = KWinPointer(cls.session.dir, cls.session.env)
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.pointer.close()
        cls.wayland_app.close()
        cls.session.stop()

    def setUp(self):
        self.monitor = ClicksMonitor(self.address)
        self.addCleanup(self.monitor.close)

    def client(self):
        client = ClicksClient(self.address)
        self.addCleanup(client.close)
        return client

    def click(self, at, button=LEFT_BUTTON):
        """A press and a release at `at`, the release sent once KWin handled
        the press; gives what was sent, (evdev code, pressed, x, y) each
        with the moments between which it was sent and handled."""
        self.pointer.move_to(*at)
        pressed = self.pointer.press(button)
        released = self.pointer.release(button)
        return [(button, True, *at, *pressed), (button, False, *at, *released)]

    def assert_received(self, client, sent):
        """`client` received exactly the presses and releases of `sent`
        ((evdev code, pressed, x, y, sent, handled) each), in X's numbering,
        at KWin's positions, each stamped between its sending and its
        handling."""
        x_numbers = {LEFT_BUTTON: 1, MIDDLE_BUTTON: 2, RIGHT_BUTTON: 3, SIDE_BUTTON: 8, EXTRA_BUTTON: 9}
        client.wait_for_buttons(len(sent))
        expected = [(x_numbers[code], pressed, float(x), float(y)) for code, pressed, x, y, _, _ in sent]
        self.assertEqual([b[:4] for b in client.buttons], expected)
        for (*_, earliest, latest), (*_, stamp) in zip(sent, client.buttons):
            self.assertTrue(earliest <= stamp <= latest,
                            f"stamped at {stamp} us, not between its sending at {earliest} and its handling at "
                            f"{latest} (CLOCK_MONOTONIC)")

    @staticmethod
    def after_all_sent(client):
        """Once a call of `client`'s to the effect has been answered, every
        signal the effect sent before it has reached `client` if it was sent
        there: one connection's messages keep their order. The effect is
        called, not the bus, and only a watcher's call to Unwatch changes
        anything."""
        client.unwatch()
        dispatch_arrived()

    def test_a_watcher_receives_each_press_and_release_where_and_when_it_was_sent(self):
        watcher, bystander = self.client(), self.client()
        self.assertEqual(watcher.watch(), 1)
        sent = []
        cases = [(self.over_wayland, LEFT_BUTTON), (self.over_wayland, RIGHT_BUTTON), (self.over_x, LEFT_BUTTON),
                 (self.over_x, RIGHT_BUTTON), (self.over_wayland, MIDDLE_BUTTON), ((40, 680), LEFT_BUTTON),
                 ((40, 680), SIDE_BUTTON), ((40, 680), EXTRA_BUTTON)]
        for at, button in cases:
            sent += self.click(at, button)
        # A drag over the Wayland window: down at its start, up at its end.
        start, end = self.over_wayland, (self.over_wayland[0] + 30, self.over_wayland[1] + 20)
        self.pointer.move_to(*start)
        sent.append((LEFT_BUTTON, True, *start, *self.pointer.press()))
        for step in range(1, 4):
            self.pointer.move_to(start[0] + 10 * step, start[1] + 20 * step // 3)
        sent.append((LEFT_BUTTON, False, *end, *self.pointer.release()))
        # Down and up back to back over the X client, in one message to KWin.
        self.pointer.move_to(*self.over_x)
        earliest, latest = self.pointer.click_at_once(RIGHT_BUTTON)
        sent += [(RIGHT_BUTTON, True, *self.over_x, earliest, latest),
                 (RIGHT_BUTTON, False, *self.over_x, earliest, latest)]
        self.assert_received(watcher, sent)

        # Addressed to the watcher alone: a program that never watched gets
        # none, though it listens for them.
        self.after_all_sent(bystander)
        self.assertEqual(bystander.buttons, [])
        self.assertEqual({destination for destination, _ in self.monitor.wait_for(len(sent))}, {watcher.name})

    def test_two_watchers_each_receive_every_press(self):
        first, second = self.client(), self.client()
        first.watch()
        second.watch()
        sent = self.click(self.over_wayland)
        self.assert_received(first, sent)
        self.assert_received(second, sent)

    def test_nothing_is_sent_to_a_watcher_that_left_the_bus_or_stopped_watching(self):
        killed = Watcher(self.address)
        self.click(self.over_x)
        self.assertEqual([d for d, _ in self.monitor.wait_for(2)], [killed.name] * 2)

        # Killed, as a recorder may be: the bus sees it leave, and so does
        # the effect, before it answers the next watcher, whose call reaches
        # it after the bus told it of the departure.
        killed.kill()
        bus = connect(self.address)
        wait_until(lambda: not name_has_owner(bus, killed.name), f"departure of {killed.name} from the bus")
        bus.close_sync(None)
        stopping = self.client()
        stopping.watch()
        self.click(self.over_x)
        stopping.wait_for_buttons(2)
        stopping.unwatch()
        # Nobody watches now: nothing is sent, as the next watcher's presses
        # show, which the bus passes on after anything sent before them.
        self.click(self.over_wayland)
        last = self.client()
        last.watch()
        self.click(self.over_wayland)
        last.wait_for_buttons(2)
        self.assertEqual([d for d, _ in self.monitor.wait_for(6)], [killed.name] * 2 + [stopping.name] * 2
                         + [last.name] * 2)
        self.assertEqual(len(stopping.buttons), 2)


class KdeWithoutClicksTest(unittest.TestCase):
    """The session of the negative tests: KWin without the effect."""

    def test_nobody_serves_the_clicks(self):
        with KdeSession(clicks=False) as session:
            client = ClicksClient(session.env["DBUS_SESSION_BUS_ADDRESS"])
            with self.assertRaisesRegex(GLib.Error, "ServiceUnknown"):
                client.watch()
            client.close()


if __name__ == "__main__":
    unittest.main()
