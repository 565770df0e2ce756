#!/usr/bin/env python3
"""Asks an X window to close as a window manager would: a WM_PROTOCOLS client
message carrying WM_DELETE_WINDOW, sent to the window.

  wm_close.py WINDOW-ID        (decimal or 0x hex; DISPLAY names the server)
"""
import ctypes, ctypes.util, sys

CLIENT_MESSAGE = 33


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]


def main():
    wid = int(sys.argv[1], 0)
    x11 = ctypes.CDLL(ctypes.util.find_library('X11') or 'libX11.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit('wm_close: cannot open the display')
    ev = XEvent()
    ev.xclient.type = CLIENT_MESSAGE
    ev.xclient.window = wid
    ev.xclient.message_type = x11.XInternAtom(dpy, b'WM_PROTOCOLS', 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(dpy, b'WM_DELETE_WINDOW', 0)
    ev.xclient.data[1] = 0   # CurrentTime
    if not x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev)):
        sys.exit('wm_close: the event could not be sent')
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


if __name__ == '__main__':
    main()
