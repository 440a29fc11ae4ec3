"""The OpenEdge stand-in: plays an OpenEdge installation and its batch client for tests and the demo.

It is a test double written in Python with the standard library only, and shares no code with the
C++ system, so that a fault on one side shows up on the other instead of being mirrored.
"""
