#!/usr/bin/python3
"""Drops a file on a window the way a file manager does, over the X drag and
drop protocol (XDND version 5): enter, position, the target's status, drop,
the selection handed over as a text/uri-list, and the target's finished.

  xdnd_drop.py <window id> <file path>

Exits 0 once the target said it accepted and finished the drop, 1 when it
refused or did not answer within ten seconds.
"""
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

VERSION = 5


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    target_id = int(argv[1], 0)
    uri = 'file://' + urllib.parse.quote(argv[2]) + '\r\n'

    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    screen = d.screen()
    source = screen.root.create_window(0, 0, 1, 1, 0, screen.root_depth, event_mask=X.PropertyChangeMask)
    target = d.create_resource_object('window', target_id)

    aware = target.get_full_property(atom('XdndAware'), X.AnyPropertyType)
    if not aware:
        print('the window is not XdndAware')
        return 1
    version = min(VERSION, aware.value[0])

    uri_list = atom('text/uri-list')
    source.set_selection_owner(atom('XdndSelection'), X.CurrentTime)

    def send(name, data):
        event = protocol.event.ClientMessage(window=target, client_type=atom(name), data=(32, data))
        target.send_event(event, event_mask=X.NoEventMask)
        d.flush()

    geometry = target.get_geometry()
    origin = target.translate_coords(screen.root, 0, 0)
    x, y = -origin.x + geometry.width // 2, -origin.y + geometry.height // 2
    send('XdndEnter', [source.id, version << 24, uri_list, 0, 0])
    send('XdndPosition', [source.id, 0, (x << 16) | y, X.CurrentTime, atom('XdndActionCopy')])

    accepted = dropped = False
    deadline = time.time() + 10
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.02)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == atom('XdndStatus'):
            accepted = bool(e.data[1][1] & 1)
            if not accepted:
                print('the window refused the drop')
                send('XdndLeave', [source.id, 0, 0, 0, 0])
                return 1
            if not dropped:
                send('XdndDrop', [source.id, 0, X.CurrentTime, 0, 0])
                dropped = True
        elif e.type == X.SelectionRequest:
            # The target asks for the dropped data as a property of its window.
            prop = e.property if e.property != X.NONE else e.target
            e.requestor.change_property(prop, e.target, 8, uri.encode())
            notify = protocol.event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                    target=e.target, property=prop)
            e.requestor.send_event(notify)
            d.flush()
        elif e.type == X.ClientMessage and e.client_type == atom('XdndFinished'):
            print('dropped %s' % argv[2])
            return 0
    print('no answer from the window (accepted: %s, dropped: %s)' % (accepted, dropped))
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
