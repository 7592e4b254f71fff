#!/usr/bin/python3
"""Takes a global key the way another program would (XGrabKey on the root window, with the
Caps Lock and Num Lock variants), prints "grabbed", and holds it until end of input.

    grab_key.py KEYSYM MODIFIER...   e.g. grab_key.py k Control Shift
"""
import ctypes
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                         ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

MASKS = {"Shift": 1, "Lock": 2, "Control": 4, "Mod1": 8, "Mod2": 16, "Mod4": 64}
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("grab_key: no display")
keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(sys.argv[1].encode()))
modifiers = 0
for name in sys.argv[2:]:
    modifiers |= MASKS[name]
root = x11.XDefaultRootWindow(display)
for extra in (0, MASKS["Lock"], MASKS["Mod2"], MASKS["Lock"] | MASKS["Mod2"]):
    x11.XGrabKey(display, keycode, modifiers | extra, root, 0, 1, 1)  # GrabModeAsync
x11.XSync(display, 0)
print("grabbed", flush=True)
sys.stdin.read()
