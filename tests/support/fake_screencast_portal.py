"""A ScreenCast portal of the tests' own, on the session bus of its
environment, for the faults a real portal shows now and then: it answers
CreateSession, SelectSources and Start as xdg-desktop-portal does (Start
gives the PipeWire node NODE, WIDTHxHEIGHT at 0,0, and OpenPipeWireRemote a
connection to the PipeWire server of XDG_RUNTIME_DIR), or stays silent from
one request on. Prints READY once it owns its name, then the name of each
method called.

    /usr/bin/python3 fake_screencast_portal.py answer|silent-create|silent-start NODE WIDTH HEIGHT
"""
import os
import socket
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = """
<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="OpenPipeWireRemote">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    behaviour, node, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    silent_from = {"answer": None, "silent-create": "CreateSession", "silent-start": "Start"}[behaviour]
    order = ["CreateSession", "SelectSources", "Start"]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()

    def called(_bus, sender, _path, _interface, method, parameters, invocation):
        if method == "OpenPipeWireRemote":
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            connection.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
            descriptors = Gio.UnixFDList.new()
            index = descriptors.append(connection.fileno())
            connection.close()
            invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (index,)), descriptors)
            return
        options = parameters.unpack()[-1]
        path = f"{PATH}/request/{sender[1:].replace('.', '_')}/{options['handle_token']}"
        invocation.return_value(GLib.Variant("(o)", (path,)))
        # Said once the reply is with the bus, so that a test that ends this
        # portal then has it wait for the Response, never for the reply.
        bus.flush_sync(None)
        print(method, flush=True)
        if silent_from and order.index(method) >= order.index(silent_from):
            return
        if method == "CreateSession":
            results = {"session_handle": GLib.Variant("s", f"{PATH}/session/fake/{options['session_handle_token']}")}
        elif method == "Start":
            stream = (node, {"position": GLib.Variant("(ii)", (0, 0)), "size": GLib.Variant("(ii)", (width, height))})
            results = {"streams": GLib.Variant("a(ua{sv})", [stream])}
        else:
            results = {}
        bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, results)))

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, info.interfaces[0], called, None, None)

    def owned(*_):
        print("READY", flush=True)

    Gio.bus_own_name_on_connection(bus, PORTAL, Gio.BusNameOwnerFlags.NONE, owned, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
