# A desktop's file manager, as far as a drag goes: a small window at X Y that offers the URIs
# given as text/uri-list (a copy) to whatever they are dropped on. Prints "ready" once shown
# and "ended" when a drag is over. Debian's python3-gi and GTK 3 (/usr/bin/python3).
#   drag-source.py X Y URI...
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
window = Gtk.Window(title='drag source')
window.set_default_size(120, 80)
window.move(x, y)
source = Gtk.EventBox()
source.add(Gtk.Label(label='drag me'))
window.add(source)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
source.drag_source_add_uri_targets()
source.connect('drag-data-get', lambda _w, _c, data, _i, _t: data.set_uris(uris))
source.connect('drag-end', lambda *_: print('ended', flush=True))
window.connect('map-event', lambda *_: print('ready', flush=True))
window.show_all()
Gtk.main()
