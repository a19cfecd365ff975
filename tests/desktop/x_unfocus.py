#!/usr/bin/env python3
"""Takes the keyboard focus away from every window (gives it to the root
window), as switching to another application does; without a window manager
the last mapped window otherwise keeps it.

Usage: x_unfocus.py
"""
import ctypes
import ctypes.util
import sys

REVERT_TO_POINTER_ROOT = 1
CURRENT_TIME = 0


def main():
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    xlib.XSetInputFocus(display, xlib.XDefaultRootWindow(display), REVERT_TO_POINTER_ROOT, CURRENT_TIME)
    xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
