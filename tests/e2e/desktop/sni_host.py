"""A StatusNotifier watcher and host on the session bus, as a panel runs one, for desktop flows.

It owns org.kde.StatusNotifierWatcher, takes the item's registration, says a host is there,
and reads and clicks the item's menu through com.canonical.dbusmenu. Nothing here blocks on
the program: every wait runs the GLib main loop, so the watcher answers while the flow waits.
"""
import os
import time

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def wait_until(seconds, condition):
    """Runs the main loop until condition() is truthy (its value) or the time is up (None)."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        # Wake at least every 50 ms to look at conditions outside the bus (files, processes).
        fired = []

        def woken():
            fired.append(True)
            return GLib.SOURCE_REMOVE

        wake = GLib.timeout_add(50, woken)
        context.iteration(True)
        if not fired:
            GLib.source_remove(wake)
    return condition() or None


def _own(connection, name):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                 Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        raise RuntimeError(f"{name} is owned by someone else on this bus")


class Host:
    """The watcher with a host registered; items[] holds (bus name, object path) per registration."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        self.signals = []  # (signal name, parameters) received from the item's menu
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        _own(self.bus, WATCHER)
        _own(self.bus, f"org.kde.StatusNotifierHost-{os.getpid()}")
        self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierHostRegistered", None)

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            # An item names either its object path (on the caller's connection) or a bus name.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(item)
            invocation.return_value(None)
            connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [bus + path for bus, path in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def call(self, bus, path, interface, method, args, reply_type):
        reply = self.bus.call_sync(bus, path, interface, method, args,
                                   GLib.VariantType(reply_type) if reply_type else None,
                                   Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply is not None else None

    def item_properties(self, item):
        bus, path = item
        return self.call(bus, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)),
                         "(a{sv})")[0]

    def listen_to_menu(self, bus, menu_path):
        for name in ("LayoutUpdated", "ItemsPropertiesUpdated"):
            self.bus.signal_subscribe(bus, MENU, name, menu_path, None, Gio.DBusSignalFlags.NONE,
                                      lambda _c, _s, _p, _i, signal, params: self.signals.append((signal, params)))

    def menu_entries(self, bus, menu_path):
        """The root's children as dicts of their dbusmenu properties, with "id" added."""
        self.call(bus, menu_path, MENU, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
        _revision, (_root, _props, children) = self.call(bus, menu_path, MENU, "GetLayout",
                                                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child_id, props, grandchildren in children:
            entry = dict(props)
            entry["id"] = child_id
            entry["children"] = len(grandchildren)
            entries.append(entry)
        return entries

    def wait_for_menu(self, bus, menu_path, seconds=20):
        """The item may register before its menu's object is exported: waits until the menu
        answers and returns its entries, or None when the time is up."""
        def entries():
            try:
                return self.menu_entries(bus, menu_path)
            except GLib.Error:
                return None
        return wait_until(seconds, entries)

    def click(self, bus, menu_path, entry_id, ends_program=False):
        """What a panel sends when the user clicks an entry. An entry that ends the program may end
        it before its answer is sent."""
        try:
            self.call(bus, menu_path, MENU, "Event",
                      GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""),
                                              int(time.time()) & 0xFFFFFFFF)), None)
        except GLib.Error as error:
            if not (ends_program and Gio.dbus_error_get_remote_error(error) == "org.freedesktop.DBus.Error.NoReply"):
                raise
