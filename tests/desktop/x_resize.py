#!/usr/bin/env python3
"""Resizes an X11 window, as a user dragging its edge does where no window
manager enforces the window's size hints (the test then checks that the
window's own minimum is enough).

Usage: x_resize.py WINDOW_ID WIDTH HEIGHT   (id decimal or 0x-prefixed hex)
"""
import ctypes
import ctypes.util
import sys


def main():
    window, width, height = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3])
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    xlib.XResizeWindow(display, window, width, height)
    xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
